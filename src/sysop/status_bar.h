// The sysop's two-line status bar on the top rows of the local screen: pages of the
// caller's data and key help, drawn into the grid only and never sent to the caller.
// While it is shown the local text window is row 3 to the last row.
#pragma once

#include <cstdint>
#include <string_view>

namespace tallyon {

struct Door;
struct DoorScreen;

// The bar's state; the Door owns one.
struct StatusBar {
  bool BarShown = false;
  int BarPage = 0;  // the last page drawn, 1..9; 0 before any
  bool BarHighlightOn = false;
  // The cursor remembered by SaveLocalCursor: window-relative, with the attribute.
  int SavedX = 1;
  int SavedY = 1;
  std::uint8_t SavedAttr = 0x07;
};

// The diamond drawn inside "[ ]" when a flag of the caller is set.
inline constexpr std::uint8_t kBarMarker = 0x04;

// The caller's flags that the bar marks inside a "[ ]" of their page.
enum class BarFlag { kVip, kChat, kKill };

// 1..9 draws that page, 10 removes the bar, any other number does nothing.
void ShowStatusPage(Door& door, int page);
void ShowBarLines(Door& door, std::string_view line1, std::string_view line2);
void RemoveBar(Door& door);
// A short text at a bar position (row 1 or 2, column 1..80), no caret processing.
// Bar texts are written as glyph cells (control bytes included) and cut at column 80.
void PutBarText(Door& door, std::uint8_t foreground, std::uint8_t background, int column,
                int row, std::string_view text);
// A flag's marker at its place on its page: the diamond in the flag's colour when
// set, else a space in the bar's text colour.
void DrawBarFlag(Door& door, BarFlag flag, bool set);
// A number field of the page shown, rewritten after a hot key changed its value: the
// digits from `column` of `row` up to the field's "]" in the highlight colour. When
// the number is wider or narrower than the one shown (a level of 1000 from the host
// becoming 255), the page is drawn again instead, so that neither a digit of the old
// value nor a lost "]" is left on the bar.
void RefreshBarNumber(Door& door, int column, int row, std::string_view digits);
// The text at the cursor with "^" switching the highlight, then the rest of the row
// cleared in the colours reached.
void WriteBarLine(Door& door, std::string_view text);
void SaveLocalCursor(Door& door);
void RestoreLocalCursor(Door& door);

// The bar's ways of setting a colour into TextAttribute: a foreground above 15 sets
// the blink bit; a background keeps only its low three bits.
void SetBarForeground(DoorScreen& door, std::uint8_t foreground);
void SetBarBackground(DoorScreen& door, std::uint8_t background);

}  // namespace tallyon
