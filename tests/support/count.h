// Counting in test output.
#pragma once

#include <string>

namespace tallyon::testing {

// How often `needle` stands in `haystack`, overlapping matches included.
inline int Count(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

}  // namespace tallyon::testing
