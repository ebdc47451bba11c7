// What the sysop console is busy with, for `tallyon --nodes`: set for as long as a
// chat, a send or a shell lasts, and put back afterwards.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "sysop/door.h"

namespace tallyon {

class Doing {
 public:
  Doing(Door& door, const char* what)
      : door_(door), was_(door.doing), since_(door.doing_since) {
    door.doing = what;
    door.doing_since = static_cast<std::int64_t>(std::time(nullptr));
  }
  ~Doing() {
    door_.doing = was_;
    door_.doing_since = since_;
  }
  Doing(const Doing&) = delete;
  Doing& operator=(const Doing&) = delete;

 private:
  Door& door_;
  std::string was_;
  std::int64_t since_;
};

}  // namespace tallyon
