#include "stats/statistics_screen.h"

#include <algorithm>

#include "base/text_helpers.h"
#include "console/door_screen.h"
#include "output/output_engine.h"
#include "platform/host_files.h"
#include "platform/regular_file.h"
#include "session/conference.h"
#include "session/run_end.h"
#include "session/session_watch.h"
#include "sysop/door.h"
#include "sysop/key_input.h"

namespace tallyon {
namespace {

constexpr int kHostFileAttempts = 21;
constexpr const char* kIniName = "TALLYON.INI";
constexpr char kDosEndOfFile = '\x1A';
// TALLYON.INI is read in blocks of this size, only as far as its last line read.
constexpr std::size_t kIniBlock = 4096;

constexpr std::string_view kTitleLine = "Tallyon v1.5b";
constexpr std::string_view kTitleNotice = "by the TALLYON developers";

// ---- TALLYON.INI -------------------------------------------------------------

// The part of a line that a setting starts at: right after the first "=", or the
// whole line when it has none.
std::string_view SettingOf(std::string_view line) {
  std::size_t eq = line.find('=');
  return eq == std::string_view::npos ? line : line.substr(eq + 1);
}

bool IsUpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// "@X00" to "@X0F" exactly give 0 to 15; anything else 0.
std::uint8_t ColourOf(std::string_view line) {
  std::string_view code = SettingOf(line).substr(0, 4);
  if (code.size() != 4 || code[0] != '@' || code[1] != 'X' || code[2] != '0' ||
      !IsUpperHexDigit(code[3])) {
    return 0;
  }
  char d = code[3];
  return static_cast<std::uint8_t>(d <= '9' ? d - '0' : d - 'A' + 10);
}

// ---- The screen ----------------------------------------------------------------

std::string_view S(const ColorScheme& scheme, int k) {
  return SchemeSequences(scheme.colour[static_cast<std::size_t>(k)]);
}

PString StatLead(const ColorScheme& scheme, std::string_view label) {
  PString text(S(scheme, 1));
  text += label;
  text += S(scheme, 3);
  text += ": ";
  text += S(scheme, 2);
  return text;
}

void StatLine(DoorCore& door, const ColorScheme& scheme, std::string_view label,
              std::string_view value) {
  DoorWriteLn(door, StatLead(scheme, label) + PString(value));
}

// A number right-aligned in `width`, then spaces up to the column's `room`.
PString Column(std::int64_t value, int width, int room) {
  PString text = NumToText(value, width);
  return text + RepeatChar(' ', room - static_cast<int>(text.size()));
}

void ShowTitleBlock(DoorCore& door, const ColorScheme& scheme) {
  DoorNewLine(door);
  DoorWriteLn(door, PString(S(scheme, 0)) + PString(kTitleLine) + RepeatChar(' ', 36) +
                        PString(kTitleNotice));
  DoorNewLine(door);
}

void ShowStatLines(DoorCore& door, const ScreenData& data) {
  const ColorScheme& scheme = data.scheme;
  const UserRecord& u = door.user;
  // 32-bit arithmetic, as the host's counter is.
  auto call_number = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(data.counters.TotalCalls()) + 1u);
  StatLine(door, scheme, "Name Area  ", door.conference.ConferenceName());
  StatLine(door, scheme, "Number Call", NumToText(call_number));
  StatLine(door, scheme, "Number User", NumToText(u.UserNumber()));
  StatLine(door, scheme, "Lst Date On", u.LastDate());
  StatLine(door, scheme, "Security Lv", NumToText(u.SecurityLevel()));
  StatLine(door, scheme, "# Times On ", NumToText(u.TimesOn()));
  StatLine(door, scheme, "# Hackings ", NumToText(u.HackAttempts()));
  StatLine(door, scheme, "Msgs Posted", NumToText(u.MessagesPosted()));
  StatLine(door, scheme, "Msgs Recvd ", NumToText(u.MessagesReceived()));
  StatLine(door, scheme, "Online Baud", NumToText(u.BaudRate()));
  StatLine(door, scheme, "Rate CPS UP", NumToText(u.TopUploadCps()));
  StatLine(door, scheme, "Rate CPS DN", NumToText(u.TopDownloadCps()));
  DoorWrite(door, StatLead(scheme, "Screen Clr."));
  DoorWriteLn(door, u.ClearScreen() != 0 ? "YES" : "NO");
  StatLine(door, scheme, "Protocol   ", data.protocols.Name(u.Protocol()));
}

void ShowTableHead(DoorCore& door, const ColorScheme& scheme) {
  DoorWriteLn(door, PString(S(scheme, 4)) + "            Uploads          Downloads");
  DoorWriteLn(door, " Conf   Files     Bytes  Files     Bytes Available Ratio");
  DoorWriteLn(door, PString(S(scheme, 7)) +
                        "-----   ----- ---------  ----- --------- --------- -----------------------");
}

std::string_view RatioText(std::uint16_t ratio_type) {
  switch (ratio_type) {
    case 0: return "On Files And Bytes@X90";
    case 1: return "On Files@X90";
    case 2: return "On Bytes@X90";
    case 3: return "Disabled!@X90";
    default: return {};
  }
}

void ShowTableRow(DoorCore& door, const ColorScheme& scheme) {
  const UserRecord& u = door.user;
  auto available = static_cast<std::int32_t>(static_cast<std::uint32_t>(u.DailyByteLimit()) -
                                             static_cast<std::uint32_t>(u.BytesToday()));
  DoorWrite(door, PString(S(scheme, 5)) + "  " + Column(u.Conference(), 3, 5));
  DoorWrite(door, Column(u.FilesUploaded(), 6, 7));
  DoorWrite(door, Column(u.BytesUploaded(), 9, 10));
  DoorWrite(door, Column(u.FilesDownloaded(), 6, 7));
  DoorWrite(door, Column(u.BytesDownloaded(), 9, 10));
  DoorWrite(door, Column(available, 9, 10));
  std::uint16_t ratio_type = u.RatioType();
  if (ratio_type < 3) {
    DoorWrite(door, NumToText(u.Ratio()) + PString(S(scheme, 6)) + ":" + PString(S(scheme, 5)) +
                        "1 ");
  }
  std::string_view text = RatioText(ratio_type);
  // Any other type leaves the row without a line end.
  if (!text.empty()) DoorWriteLn(door, text);
}

// ---- The banner ----------------------------------------------------------------

constexpr char kHorizontal = '\xC4', kVertical = '\xB3', kTopLeft = '\xDA', kTopRight = '\xBF',
               kBottomLeft = '\xC0', kBottomRight = '\xD9';
constexpr std::string_view kBright = "\x1b[0;1m", kFrame = "\x1b[1;8m";

struct CursorSpot {
  int x = 1, y = 1;
};

CursorSpot CursorNow(const DoorCore& door) { return {door.console.CursorX(), door.console.CursorY()}; }

// The middle line of the frame was remembered before the last two line ends of the
// banner; each of them that scrolled the window moved that line up by one.
int RowAfterFrame(int row, int window_rows) {
  int scrolled = row + 2 - window_rows;
  if (scrolled > 2) scrolled = 2;
  return scrolled > 0 ? row - scrolled : row;
}

[[noreturn]] void NoDropfile(Door& door) {
  door.session.Ansi = true;
  ShowBanner(door, kBannerTitle, kBannerSubtitle);
  DoorWriteLn(door, "  No dropfile!");
  DoorWriteLn(door, "  |07Usage: TALLYON -N[Node Number]");
  EndDoor(0);
}

[[noreturn]] void NoIniFile(Door& door, const FileProblem& problem) {
  if (problem.Missing()) {
    door.platform.log(std::string(kIniName) + " is not in the current directory (the door's "
                      "colours and switches)");
  } else {
    const std::string found = ResolveHostPath(kIniName);
    door.platform.log(std::string(kIniName) + (found != kIniName ? " (" + found + ")" : "") +
                      " in the current directory cannot be read: " + Describe(problem));
  }
  door.session.Ansi = true;
  ShowBanner(door, kBannerTitle, kBannerSubtitle);
  DoorWriteLn(door, "  |15ERROR 255|07: File TALLYON.INI is not found!");
  DoorWriteLn(door, "  This file must be in the current directory!");
  EndDoor(255);
}

}  // namespace

std::string_view SchemeSequences(std::uint8_t number) {
  static constexpr std::string_view kSequences[kNoColour] = {
      "\x1b[0;30m", "\x1b[0;34m", "\x1b[0;32m", "\x1b[0;36m", "\x1b[0;31m", "\x1b[0;35m",
      "\x1b[0;33m", "\x1b[0;37m", "\x1b[1;30m", "\x1b[1;34m", "\x1b[1;32m", "\x1b[1;36m",
      "\x1b[1;31m", "\x1b[1;35m", "\x1b[1;33m", "\x1b[1;37m",
  };
  return number < kNoColour ? kSequences[number] : std::string_view();
}

bool ReadIniLines(const std::string& path, std::vector<PString>& lines, FileProblem* problem) {
  lines.clear();
  ReadableFile file;
  if (!file.Open(ResolveHostPath(path))) {
    if (problem != nullptr) *problem = file.problem();
    return false;
  }
  PString line;
  bool in_line = false;
  bool after_cr = false;
  std::vector<char> block(kIniBlock);
  for (;;) {
    long got = file.Read(block);
    if (got < 0) {
      if (problem != nullptr) *problem = file.problem();
      return false;
    }
    if (got == 0) break;
    for (long k = 0; k < got && lines.size() < kIniLinesRead; ++k) {
      const char c = block[static_cast<std::size_t>(k)];
      if (after_cr && c == '\n') {  // CR LF ends one line
        after_cr = false;
        continue;
      }
      after_cr = false;
      if (c == kDosEndOfFile) {
        got = 0;
        break;
      }
      if (c == '\r' || c == '\n') {
        after_cr = c == '\r';
        lines.push_back(line);
        line.clear();
        in_line = false;
        continue;
      }
      in_line = true;
      if (line.size() < kPStringMax) line.push_back(c);  // the rest of a long line is skipped
    }
    if (got == 0 || lines.size() >= kIniLinesRead) break;
  }
  if (in_line && lines.size() < kIniLinesRead) lines.push_back(line);
  return true;
}

ColorScheme ParseColorScheme(const std::vector<PString>& lines, bool ansi) {
  auto line = [&lines](std::size_t number) -> std::string_view {
    return number <= lines.size() ? std::string_view(lines[number - 1]) : std::string_view();
  };
  ColorScheme scheme;
  for (std::size_t k = 0; k < scheme.colour.size(); ++k) {
    scheme.colour[k] = ansi ? ColourOf(line(k + 2)) : kNoColour;
  }
  std::string_view pause = SettingOf(line(12));
  scheme.pause = pause.empty() ? '\0' : pause[0];
  return scheme;
}

PString ProtocolTable::Name(unsigned number) const {
  if (number < 1 || number > kSlots) return PString();
  PString name = GetText(bytes.data(), bytes.size(), kSlotRoom * (number - 1));
  CutText(name, kSlotRoom - 1);
  return name;
}

bool ReadHostRecord(DoorCore& door, const char* name, std::span<std::uint8_t> record) {
  RecordFile file;
  const std::string path = door.session.HostDir + name;
  if (!OpenRecordFile(door, door.platform.clock, file, path, kHostFileAttempts)) {
    CheckSignalEnd(door);
    door.platform.log(std::string(name) + " " + ResolveHostPath(path) + ": " +
                      Describe(file.problem()) + "; its record reads as zeros");
    return false;
  }
  std::vector<std::uint8_t> image(record.size());
  long got = file.ReadRecord(image);
  bool closed = file.Close();
  if (got != static_cast<long>(image.size())) {
    throw RunTimeError{100, std::string(name) + ": read past the end"};
  }
  if (!closed) throw RunTimeError{100, std::string(name) + ": close failed"};
  std::copy(image.begin(), image.end(), record.begin());
  return true;
}

void ShowStatistics(DoorCore& door, const ScreenData& data) {
  DoorNewLine(door);
  if (data.scheme.TitleShown()) ShowTitleBlock(door, data.scheme);
  LookupConference(door, door.user.Conference(), true);
  ShowStatLines(door, data);
  DoorNewLine(door);
  ShowTableHead(door, data.scheme);
  ShowTableRow(door, data.scheme);
}

void PauseForKey(Door& door, const ColorScheme& scheme) {
  int lines = static_cast<std::int16_t>(door.user.PageLength());
  if (lines <= 21) lines = 24;
  for (int i = 22; i < lines; ++i) DoorNewLine(door);
  if (!scheme.TitleShown()) {
    DoorNewLine(door);
    DoorNewLine(door);
  }
  DoorWrite(door, "@X94(@X93Pause@X94)@X92...@X94Enter to continue@X93: @X07");
  DoorReadKey(door);
}

void ShowBanner(DoorCore& door, std::string_view title, std::string_view subtitle) {
  ShowLocal(door, RepeatChar(' ', 37) + PString(kBright) + RepeatChar('_', 6) + PString(kFrame) + "\r\n");
  ShowLocal(door, PString(1, kTopLeft) + RepeatChar(kHorizontal, 36) + PString(kBright) + "\\" +
                      RepeatChar(' ', 4) + "/" + PString(kFrame) + RepeatChar(kHorizontal, 35) +
                      PString(1, kTopRight) + "\r\n");
  ShowLocal(door, PString(1, kVertical) + " ");
  CursorSpot a = CursorNow(door);
  ShowLocal(door, RepeatChar(' ', 36) + PString(kBright) + "\\" + RepeatChar(' ', 2) + "/" +
                      PString(kFrame) + RepeatChar(' ', 3));
  CursorSpot b = CursorNow(door);
  ShowLocal(door, RepeatChar(' ', 33) + PString(1, kVertical) + "\r\n");
  ShowLocal(door, PString(1, kBottomLeft) + RepeatChar(kHorizontal, 38) + PString(kBright) + "\\/" +
                      PString(kFrame) + RepeatChar(kHorizontal, 37) + PString(1, kBottomRight) +
                      "\r\n");
  const TextWindow& w = door.console.Window();
  int window_rows = w.bottom - w.top + 1;
  a.y = RowAfterFrame(a.y, window_rows);
  b.y = RowAfterFrame(b.y, window_rows);
  MoveLocalCursor(door, a.x, a.y);
  ShowLocal(door, PString(kBright) + PString(title.substr(0, 33)));
  MoveLocalCursor(door, b.x, b.y);
  ShowLocal(door, PString(kBright) + PString(subtitle.substr(0, 32)) + "\r\n");
  ShowLocal(door, "\r\n");
}

void RunStatisticsScreen(Door& door) {
  if (!door.session.UserLoaded) NoDropfile(door);
  std::vector<PString> lines;
  FileProblem ini_problem;
  if (!ReadIniLines(kIniName, lines, &ini_problem)) {
    CheckSignalEnd(door);  // a signal that came meanwhile ends the run as it asks
    NoIniFile(door, ini_problem);
  }
  ScreenData data;
  data.scheme = ParseColorScheme(lines, door.session.Ansi);
  SetShareMode(door, true, false);
  ReadHostRecord(door, "BBS.DAT", data.counters.bytes);
  ReadHostRecord(door, "PROTOCOL.CFG", data.protocols.bytes);
  ShowStatistics(door, data);
  if (data.scheme.PauseOn()) PauseForKey(door, data.scheme);
  EndDoor(0);
}

}  // namespace tallyon
