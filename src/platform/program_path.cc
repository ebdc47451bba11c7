#include "platform/program_path.h"

#include <unistd.h>

#include <array>

namespace tallyon {

std::string ProgramPath() {
  std::array<char, 4096> path{};
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return "tallyon";
  return std::string(path.data(), static_cast<std::size_t>(n));
}

}  // namespace tallyon
