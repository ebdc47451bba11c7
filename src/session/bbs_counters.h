// The host's call counter: the first record of BBS.DAT in the host's directory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "session/node_records.h"

namespace tallyon {

inline constexpr std::size_t kBbsCountersSize = 131;

struct BbsCounters {
  std::array<std::uint8_t, kBbsCountersSize> bytes{};
  static constexpr std::size_t kTotalCalls = 0, kCallsToday = 17;
  std::int32_t TotalCalls() const { return GetLong(bytes.data(), kTotalCalls); }
  std::uint16_t CallsToday() const { return GetWord(bytes.data(), kCallsToday); }
};

}  // namespace tallyon
