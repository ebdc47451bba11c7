#include "sysop/status_bar.h"

#include <string>

#include "base/text_helpers.h"
#include "output/text_format.h"
#include "session/session_watch.h"
#include "sysop/door.h"

namespace tallyon {
namespace {

struct BarLines {
  PString line1;
  PString line2;
};

// A text field between "[^" and "^]": exactly `width` characters.
PString Field(std::string_view text, int width) { return FitLeft(text, width, ' '); }

BarLines CallerPage(const UserRecord& u) {
  return {" User [^" + Field(u.UserName(), 30) + "^][^" + Field(u.Location(), 30) +
              "^]  Vip [ ]",
          " Comment [^" + Field(u.Comment(), 45) + "^]  Help F5-F8   Chat [ ]"};
}

BarLines CountersPage(Door& door) {
  const UserRecord& u = door.user;
  return {" LvL [^" + NumToText(u.SecurityLevel(), 3) + "^] UL(#/Mb) [^" +
              NumToText(u.FilesUploaded(), 5) + "^/^" + NumToText(u.BytesUploaded() / 1000000, 5) +
              "^] Posted  [^" + NumToText(u.MessagesPosted(), 5) + "^] Calls [^" +
              NumToText(u.TimesOn(), 5) + "^]",
          " Min [^" + NumToText(TimeLeft(door.platform.clock, door.session), 3) + "^] DL(#/Mb) [^" +
              NumToText(u.FilesDownloaded(), 5) + "^/^" +
              NumToText(u.BytesDownloaded() / 1000000, 5) + "^] Recived [^" +
              NumToText(u.MessagesReceived(), 5) + "^] Kill User [ ]"};
}

// Eleven places hold the longest signed 32-bit number, -2147483648.
BarLines TotalsPage(const UserRecord& u) {
  return {" UL Week [^" + NumToText(u.UploadWeek(), 11) + "^]      UL Month [^" +
              NumToText(u.UploadMonth(), 11) + "^]      Byte Cred [^" +
              NumToText(u.ByteCredit(), 11) + "^]",
          " DL Week [^" + NumToText(u.DownloadWeek(), 11) + "^]      DL Month [^" +
              NumToText(u.DownloadMonth(), 11) + "^]      File Cred [^" +
              NumToText(u.FileCredit(), 11) + "^]"};
}

BarLines LinePage(const UserRecord& u) {
  return {" Baud rate  [^" + NumToText(u.BaudRate(), 5) + "^] Top UL CPS [^" +
              NumToText(u.TopUploadCps(), 4) + "^] Lastdate [^" + u.LastDate() +
              "^] First date [^" + u.FirstDate() + "^]",
          " Lock rate [^" + NumToText(u.LockedRate(), 6) + "^] Top DL CPS [^" +
              NumToText(u.TopDownloadCps(), 4) + "^] Lasttime [^" + u.LastTime() +
              "^] Birthdate  [^" + u.BirthDate() + "^]"};
}

// The key help and about pages: fixed texts (the arrows are CP437 0x18..0x1B).
BarLines FixedPage(int page) {
  switch (page) {
    case 5:
      return {" Alt: [^C^]hat    Send [^G^]arbage    [^H^]ang Up    [^Q^]uit Door    Clean "
              "[^S^]creen",
              "      [^T^]ype File    [^Z^]end File  [^J^]ump 2 Dos [^L^]ockout"};
    case 6:
      return {" Shift: [^\x18^] Inc Time 1 Min    [^\x1a^] Inc Time 5 Min    To Inc Acx 5 "
              "[^Page Up^]",
              "        [^\x19^] Dec Time 1 Min    [^\x1b^] Dec Time 5 Min    To Dec Acx 5 "
              "[^Page Down^]"};
    case 7:
      return {" Shift: [^Insert^] Toggle Vip  User    [^Home^] Will Send Bell To Wpke User Up ;)",
              "        [^Delete^] Toggle Kill User    [^End^]  Toggle 25/43/50 Screen Lines "
              "Mode"};
    case 8:
      return {" [^F1^]..[^F4^] Information  [^F5^] Help: Alt Keys  [^F6^] Help: "
              "Arrow/PgUp/PgDn Keys",
              " [^F7^] Help: Ins/Home/Del/End Keys  [^F9^] About Door  [^F10^] Removes The Bar"};
    // Page 9, since ShowStatusPage lets through 1 to 9 and PageLines handles 1 to 4 itself.
    default:
      return {"", " \xc4\xc4^[^ Using ^QORVEX^ Version 2.66 ^]^\xc4\xc4"};
  }
}

BarLines PageLines(Door& door, int page) {
  switch (page) {
    case 1: return CallerPage(door.user);
    case 2: return CountersPage(door);
    case 3: return TotalsPage(door.user);
    case 4: return LinePage(door.user);
    default: return FixedPage(page);
  }
}

// The colours used are above 15, so SetBarForeground makes the marker blink: 0x8A is light green,
// 0x8C light red.
struct FlagPlace {
  std::uint8_t colour;  // of the marker when the flag is set
  int column, row;
};

// By BarFlag: VIP and chat on page 1, kill on page 2.
constexpr FlagPlace kFlagPlaces[] = {{0x8A, 78, 1}, {0x8C, 78, 2}, {0x8C, 62, 2}};

// A clear flag needs no drawing, because the page text has a blank in its place.
void DrawPageMarkers(Door& door, int page) {
  if (page == 1) {
    if (door.user.VipFlag() != 0) DrawBarFlag(door, BarFlag::kVip, true);
    if (door.user.ChatFlag() != 0) DrawBarFlag(door, BarFlag::kChat, true);
  } else if (page == 2) {
    if (door.user.KillFlag() != 0) DrawBarFlag(door, BarFlag::kKill, true);
  }
}

// One byte of a bar text at the cursor: the cell of its glyph, as video memory shows
// every byte, never a cursor control or a bell; nothing past column 80, so a bar row
// never wraps into the next row or the output window.
void PutBarCell(LocalConsole& c, std::uint8_t ch) {
  const int column = c.ScreenColumn();
  if (column < 1 || column > LocalConsole::kColumns) return;
  c.SetCell(column, c.ScreenRow(), Cell{ch, c.TextAttribute()});
  c.PlaceCursor(column + 1, c.ScreenRow());
}

// The colours a monochrome screen can show for a bar text.
void MonoColours(std::uint8_t& foreground, std::uint8_t& background) {
  // On background 7 the text turns black and keeps its blink; on others the background becomes
  // black and the text white or bright white. A marker of 0x8C becomes 0x80 in the first case and
  // 0x8F in the second.
  if (background == 7) {
    foreground = foreground > 0x80 ? 0x80 : 0;
    return;
  }
  background = 0;
  if (foreground <= 6) {
    foreground = 7;
  } else if (foreground >= 8 && foreground <= 14) {
    foreground = 15;
  } else if (foreground >= 0x80 && foreground <= 0x86) {
    foreground = 0x87;
  } else if (foreground >= 0x88 && foreground <= 0x8E) {
    foreground = 0x8F;
  }
}

}  // namespace

void SetBarForeground(DoorScreen& door, std::uint8_t foreground) {
  LocalConsole& c = door.console;
  const std::uint8_t attr = c.TextAttribute();
  if (foreground <= 15) {
    c.SetTextAttribute(static_cast<std::uint8_t>((attr & 0x70) | foreground));
  } else {
    c.SetTextAttribute(static_cast<std::uint8_t>((attr & 0x70) | (foreground & 0x0F) | 0x80));
  }
}

void SetBarBackground(DoorScreen& door, std::uint8_t background) {
  LocalConsole& c = door.console;
  const std::uint8_t attr = c.TextAttribute();
  c.SetTextAttribute(static_cast<std::uint8_t>((attr & 0x8F) | ((background & 0x07) << 4)));
}

void SaveLocalCursor(Door& door) {
  StatusBar& bar = door.bar;
  bar.SavedX = door.console.CursorX();
  bar.SavedY = door.console.CursorY();
  bar.SavedAttr = door.console.TextAttribute();
}

void RestoreLocalCursor(Door& door) {
  const StatusBar& bar = door.bar;
  door.console.MoveCursor(bar.SavedX, bar.SavedY);
  door.console.SetTextAttribute(bar.SavedAttr);
}

void WriteBarLine(Door& door, std::string_view text) {
  StatusBar& bar = door.bar;
  for (char ch : text) {
    if (ch != '^') {
      PutBarCell(door.console, static_cast<std::uint8_t>(ch));
      continue;
    }
    // The switch is kept in door.bar and is not reset between lines. A text needs an even number
    // of carets, or the next line starts with its highlight reversed.
    bar.BarHighlightOn = !bar.BarHighlightOn;
    SetBarForeground(door, bar.BarHighlightOn ? door.session.BarHighlightColour
                                              : door.session.BarTextColour);
  }
  door.console.ClearLineEnd();
}

void ShowBarLines(Door& door, std::string_view line1, std::string_view line2) {
  LocalConsole& c = door.console;
  StatusBar& bar = door.bar;
  SaveLocalCursor(door);
  c.HideCursor();
  SetBarForeground(door, door.session.BarTextColour);
  SetBarBackground(door, door.session.BarBackColour);
  c.PlaceCursor(1, 1);
  WriteBarLine(door, line1);
  c.PlaceCursor(1, 2);
  WriteBarLine(door, line2);
  if (!bar.BarShown) {
    c.SetWindow(1, 3, LocalConsole::kColumns, c.Window().bottom);
    bar.SavedY -= 2;  // the same screen row inside the narrower window
  }
  bar.BarShown = true;
  RestoreLocalCursor(door);
  c.ShowCursor();
}

void RemoveBar(Door& door) {
  LocalConsole& c = door.console;
  StatusBar& bar = door.bar;
  if (!bar.BarShown) return;
  SaveLocalCursor(door);
  c.HideCursor();
  c.SetWindow(1, 1, LocalConsole::kColumns, c.Rows());
  for (int row = 1; row <= 2; ++row) {
    c.PlaceCursor(1, row);
    c.ClearLineEnd();
  }
  bar.SavedY += 2;
  bar.BarShown = false;
  RestoreLocalCursor(door);
  c.ShowCursor();
}

void PutBarText(Door& door, std::uint8_t foreground, std::uint8_t background, int column,
                int row, std::string_view text) {
  if (row < 1 || row > 2 || column < 1 || column > LocalConsole::kColumns) return;
  if (door.session.Mono) MonoColours(foreground, background);
  LocalConsole& c = door.console;
  SaveLocalCursor(door);
  c.HideCursor();
  SetBarForeground(door, foreground);
  SetBarBackground(door, background);
  c.PlaceCursor(column, row);
  for (char ch : text) PutBarCell(c, static_cast<std::uint8_t>(ch));
  RestoreLocalCursor(door);
  c.ShowCursor();
}

void DrawBarFlag(Door& door, BarFlag flag, bool set) {
  // The enum's order is the table's index, so a new flag needs its entry at the same position.
  const FlagPlace& place = kFlagPlaces[static_cast<std::size_t>(flag)];
  const std::uint8_t back = door.session.BarBackColour;
  if (set) {
    PutBarText(door, place.colour, back, place.column, place.row,
               std::string(1, static_cast<char>(kBarMarker)));
  } else {
    PutBarText(door, door.session.BarTextColour, back, place.column, place.row, " ");
  }
}

void RefreshBarNumber(Door& door, int column, int row, std::string_view digits) {
  const LocalConsole& c = door.console;
  int close = column;
  while (close <= LocalConsole::kColumns && c.At(close, row).ch != ']') ++close;
  // The level field starts at column 7. An old 1000 has its bracket at column 11, so the width is
  // 4; the digits 255 are 3, and the page is drawn again.
  if (close - column != static_cast<int>(digits.size())) {
    ShowStatusPage(door, door.bar.BarPage);
    return;
  }
  PutBarText(door, door.session.BarHighlightColour, door.session.BarBackColour, column, row,
             digits);
}

void ShowStatusPage(Door& door, int page) {
  // Removal returns before BarPage is set, so the last page can still be brought back by its
  // number.
  if (page == 10) {
    RemoveBar(door);
    return;
  }
  if (page < 1 || page > 9) return;
  BarLines lines = PageLines(door, page);
  ShowBarLines(door, lines.line1, lines.line2);
  // The markers come after the lines, which would overwrite them with blanks.
  DrawPageMarkers(door, page);
  door.bar.BarPage = page;
}

}  // namespace tallyon
