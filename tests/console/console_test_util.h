// Helpers for reading a LocalConsole in tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "console/local_console.h"
#include "platform/local_screen.h"

namespace tallyon::testing {

// The characters of a screen row, columns from..to.
inline std::string RowText(const LocalConsole& c, int row, int from = 1, int to = 80) {
  std::string s;
  for (int col = from; col <= to; ++col) s.push_back(static_cast<char>(c.At(col, row).ch));
  return s;
}

// The row's text without trailing blanks.
inline std::string RowTrimmed(const LocalConsole& c, int row) {
  std::string s = RowText(c, row);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

inline std::string Blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// Fills every cell with a letter per row (A for row 1, ...), attribute 07h.
inline void FillLetters(LocalConsole& c) {
  for (int row = 1; row <= c.Rows(); ++row) {
    for (int col = 1; col <= LocalConsole::kColumns; ++col) {
      c.SetCell(col, row, Cell{static_cast<std::uint8_t>('A' + (row - 1) % 26), 0x07});
    }
  }
}

class RecordingSpeaker final : public Speaker {
 public:
  std::vector<std::pair<int, int>> tones;
  int offs = 0;
  void Tone(int hz, int ms) override { tones.emplace_back(hz, ms); }
  void SpeakerOff() override { ++offs; }
};

}  // namespace tallyon::testing
