#include "sysop/hot_keys.h"

namespace tallyon {

// No hot keys yet: every local key passes on to the door as input.
bool HandleSysopKey(Door& /*door*/, std::uint8_t& /*key*/, bool /*shift_held*/) { return false; }

}  // namespace tallyon
