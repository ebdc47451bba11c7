#include "session/drop_file.h"

#include <cctype>
#include <filesystem>
#include <limits>
#include <vector>

#include "base/cp437.h"
#include "platform/host_files.h"
#include "platform/regular_file.h"

namespace tallyon {
namespace {

constexpr char kDosEndOfFile = '\x1A';
// No drop file comes near this; a larger file is not one.
constexpr std::size_t kMaxDropFileBytes = 64 * 1024;
constexpr std::size_t kDoor32Lines = 11;
constexpr std::size_t kDoorSysShortLines = 31;
constexpr std::size_t kDoorSysLines = 52;
constexpr int kMaxNode = 255;
// Room of the text fields without a room of their own in the record: a date, and a
// name as long as the board's name.
constexpr std::size_t kDateRoom = 9;
constexpr std::size_t kNameRoom = 31;

using Lines = std::vector<std::string_view>;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// How many decimal digits `text` begins with.
std::size_t DigitRun(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  return digits;
}

// The value of `digits`, all decimal digits; a value too large for 64 bits stops
// growing short of the overflow (every caller holds it to a smaller range).
std::int64_t DigitsValue(std::string_view digits) {
  constexpr std::int64_t kCeiling = std::numeric_limits<std::int64_t>::max() / 10 - 9;
  std::int64_t value = 0;
  for (char c : digits) {
    if (value < kCeiling) value = value * 10 + (c - '0');
  }
  return value;
}

// The lines of the text: LF or CR LF ends, a DOS end-of-file mark ends the text, and
// a line end at the very end starts no further line.
Lines SplitLines(std::string_view text) {
  std::size_t eof = text.find(kDosEndOfFile);
  if (eof != std::string_view::npos) text = text.substr(0, eof);
  Lines lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Reads the numbered lines of one file; errors name the line and what it stands for.
class LineReader {
 public:
  LineReader(const Lines& lines, std::string& error) : lines_(lines), error_(error) {}

  std::string_view Text(std::size_t number) const {
    return number <= lines_.size() ? Trim(lines_[number - 1]) : std::string_view();
  }

  // A number in [lo, hi]; a blank line reads as 0; a value outside the range is held
  // to it. False (with the error) when the line is not a number.
  bool Number(std::size_t number, const char* what, std::int64_t lo, std::int64_t hi,
              std::int64_t& value) {
    std::string_view text = Text(number);
    value = 0;
    if (text.empty()) return true;
    bool negative = false;
    if (text.front() == '-' || text.front() == '+') {
      negative = text.front() == '-';
      text.remove_prefix(1);
    }
    if (text.empty() || DigitRun(text) != text.size()) {
      return Fail(number, what, "is not a number");
    }
    value = DigitsValue(text);
    if (negative) value = -value;
    if (value < lo) value = lo;
    if (value > hi) value = hi;
    return true;
  }

  bool Fail(std::size_t number, const char* what, const char* problem) {
    return Fail("line " + std::to_string(number) + " (" + what + ") " + problem);
  }
  bool Fail(const std::string& problem) {
    error_ = problem;
    return false;
  }

 private:
  const Lines& lines_;
  std::string& error_;
};

constexpr std::int64_t kWordMax = 0xFFFF;
constexpr std::int64_t kLongMax = std::numeric_limits<std::int32_t>::max();

// A text field for the caller's screen: control bytes are taken out (a drop file's
// text is no place for codes of the terminal), and text the host wrote in UTF-8 is
// taken to code page 437 as the record holds it.
PString ScreenText(std::string_view text) {
  std::string bytes(text);
  if (IsUtf8Text(bytes)) {
    Utf8ToCp437 decoder;
    auto* data = reinterpret_cast<std::uint8_t*>(bytes.data());
    bytes.resize(decoder.Decode(data, bytes.size(), data));
  }
  PString kept;
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) kept.push_back(c);
  }
  CutText(kept);
  return kept;
}

// The record's text fields that drop files fill: where each is, and its room (up to
// the next field).
struct TextField {
  std::size_t offset;
  std::size_t room;
};
constexpr TextField kNameField{UserRecord::kUserName,
                               UserRecord::kLocation - UserRecord::kUserName};
constexpr TextField kLocationField{UserRecord::kLocation,
                                   UserRecord::kPhoneNumber - UserRecord::kLocation};
constexpr TextField kPhoneField{UserRecord::kPhoneNumber,
                                UserRecord::kLastTime - UserRecord::kPhoneNumber};
constexpr TextField kLastTimeField{UserRecord::kLastTime,
                                   UserRecord::kLastDate - UserRecord::kLastTime};
constexpr TextField kLastDateField{UserRecord::kLastDate,
                                   UserRecord::kFirstDate - UserRecord::kLastDate};
constexpr TextField kBirthDateField{UserRecord::kBirthDate, kDateRoom};
constexpr TextField kCommentField{UserRecord::kComment,
                                  UserRecord::kUploadWeek - UserRecord::kComment};

void PutField(UserRecord& user, TextField field, std::string_view text) {
  PutText(user.bytes.data(), user.bytes.size(), field.offset, field.room, ScreenText(text));
}

void PutWordField(UserRecord& user, std::size_t offset, std::int64_t value) {
  PutWord(user.bytes.data(), offset, static_cast<std::uint16_t>(value));
}

void PutLongField(UserRecord& user, std::size_t offset, std::int64_t value) {
  PutLong(user.bytes.data(), offset, static_cast<std::int32_t>(value));
}

// Kilobytes as bytes, held to the room of a long.
std::int64_t KilobytesAsBytes(std::int64_t kilobytes) {
  return kilobytes > kLongMax / 1024 ? kLongMax : kilobytes * 1024;
}

// True (with the error) when the file has fewer than `least` lines; `has` says how
// many the format has.
bool ShortFile(LineReader& in, std::size_t line_count, std::size_t least, const char* has) {
  if (line_count >= least) return false;
  in.Fail("holds " + std::to_string(line_count) + " lines; " + has);
  return true;
}

bool ParseDoor32(LineReader& in, std::size_t line_count, DropFile& out) {
  if (ShortFile(in, line_count, kDoor32Lines, "a DOOR32.SYS has 11")) return false;
  std::int64_t type = 0, handle = 0, baud = 0, record = 0, security = 0, minutes = 0,
               emulation = 0, node = 0;
  if (!in.Number(1, "comm type", -1, 3, type) || !in.Number(2, "comm handle", -1, kLongMax, handle) ||
      !in.Number(3, "baud rate", 0, kLongMax, baud) ||
      !in.Number(5, "user record number", 0, kWordMax, record) ||
      !in.Number(8, "security level", 0, kWordMax, security) ||
      !in.Number(9, "minutes left", -32768, 32767, minutes) ||
      !in.Number(10, "emulation", 0, 255, emulation) ||
      !in.Number(11, "node number", 0, kMaxNode + 1, node)) {
    return false;
  }
  if (type < 0 || type > 2) return in.Fail(1, "comm type", "is not 0, 1 or 2");
  if (node > kMaxNode) return in.Fail(11, "node number", "is above 255");
  if (type != 0 && handle < 0) return in.Fail(2, "comm handle", "is no descriptor");
  out.kind = DropFileKind::kDoor32;
  out.line = type == 0 ? DropLine::kLocal : DropLine::kDescriptor;
  out.handle = type == 0 ? -1 : static_cast<int>(handle);
  out.line_source = "line 2";
  out.node = static_cast<std::uint8_t>(node);
  UserRecord& u = out.user;
  PutLongField(u, UserRecord::kBaudRate, baud);
  PutWordField(u, UserRecord::kUserNumber, record);
  out.board_name = CutCopy(ScreenText(in.Text(4)), kNameRoom - 1);
  out.alias = ScreenText(in.Text(7));
  PutField(u, kNameField, in.Text(6).empty() ? in.Text(7) : in.Text(6));
  PutWordField(u, UserRecord::kSecurityLevel, security);
  PutWordField(u, UserRecord::kMinutesLeft, minutes);
  PutByte(u.bytes.data(), UserRecord::kAnsiFlag, emulation >= 1 ? 1 : 0);
  return true;
}

// True when the text begins with the letters of `upper` in either case.
bool StartsWithLetters(std::string_view text, std::string_view upper) {
  if (text.size() < upper.size()) return false;
  for (std::size_t i = 0; i < upper.size(); ++i) {
    if ((text[i] & ~0x20) != upper[i]) return false;
  }
  return true;
}

// "COMn:" (the colon may be missing), n from 0.
bool ComPortOf(std::string_view text, int& com) {
  if (text.size() < 4 || !StartsWithLetters(text, "COM")) return false;
  text.remove_prefix(3);
  if (text.back() == ':') text.remove_suffix(1);
  if (text.empty() || text.size() > 3 || DigitRun(text) != text.size()) return false;
  com = static_cast<int>(DigitsValue(text));
  return com <= kMaxNode;
}

// A DOOR.SYS of 31 lines with blank lines after it is still one of 31 lines.
std::size_t DoorSysLength(const Lines& lines) {
  if (lines.size() >= kDoorSysLines) return kDoorSysLines;
  for (std::size_t i = kDoorSysShortLines; i < lines.size(); ++i) {
    if (!Trim(lines[i]).empty()) return lines.size();
  }
  return lines.size() >= kDoorSysShortLines ? kDoorSysShortLines : lines.size();
}

// The caller's line from the COM port the file names on line `at`: port 0 is the
// board's own keyboard.
void PutComLine(DropFile& out, int com, int at) {
  out.line = com == 0 ? DropLine::kLocal : DropLine::kComPort;
  out.com = com;
  out.line_source = "line " + std::to_string(at);
}

bool ParseDoorSys(LineReader& in, std::size_t line_count, DropFile& out) {
  if (line_count != kDoorSysShortLines && line_count != kDoorSysLines) {
    return in.Fail("holds " + std::to_string(line_count) + " lines; a DOOR.SYS has 31 or 52");
  }
  int com = 0;
  if (!ComPortOf(in.Text(1), com)) return in.Fail(1, "comm port", "is not COM0: to COM255:");
  std::int64_t baud = 0, node = 0, security = 0, times_on = 0, seconds = 0, minutes = 0,
               page_length = 0, conference = 0, record = 0, uploads = 0, downloads = 0,
               today_k = 0, limit_k = 0;
  if (!in.Number(2, "baud rate", 0, kLongMax, baud) ||
      !in.Number(4, "node number", 0, kMaxNode + 1, node) ||
      !in.Number(15, "security level", 0, kWordMax, security) ||
      !in.Number(16, "times on", 0, kWordMax, times_on) ||
      !in.Number(18, "seconds left", -32768 * 60LL, 32767 * 60LL, seconds) ||
      !in.Number(19, "minutes left", -32768, 32767, minutes) ||
      !in.Number(21, "page length", 0, kWordMax, page_length) ||
      !in.Number(24, "conference", 0, 255, conference) ||
      !in.Number(26, "user record number", 0, kWordMax, record) ||
      !in.Number(28, "uploads", 0, kWordMax, uploads) ||
      !in.Number(29, "downloads", 0, kWordMax, downloads) ||
      !in.Number(30, "kilobytes downloaded today", 0, kLongMax, today_k) ||
      !in.Number(31, "daily kilobyte limit", 0, kLongMax, limit_k)) {
    return false;
  }
  if (node > kMaxNode) return in.Fail(4, "node number", "is above 255");
  out.kind = DropFileKind::kDoorSys;
  PutComLine(out, com, 1);
  out.node = static_cast<std::uint8_t>(node);
  UserRecord& u = out.user;
  PutLongField(u, UserRecord::kBaudRate, baud);
  PutField(u, kLocationField, in.Text(11));
  PutField(u, kPhoneField, in.Text(12));
  // Line 14 is the caller's password: never read.
  PutWordField(u, UserRecord::kSecurityLevel, security);
  PutWordField(u, UserRecord::kTimesOn, times_on);
  PutField(u, kLastDateField, in.Text(17));
  // Some hosts give the time left in seconds alone.
  if (minutes == 0 && seconds > 0) minutes = seconds / 60;
  PutWordField(u, UserRecord::kMinutesLeft, minutes);
  std::string_view graphics = in.Text(20);
  bool ansi = graphics.size() == 2 && StartsWithLetters(graphics, "GR");
  PutByte(u.bytes.data(), UserRecord::kAnsiFlag, ansi ? 1 : 0);
  PutWordField(u, UserRecord::kPageLength, page_length);
  PutByte(u.bytes.data(), UserRecord::kConference, static_cast<std::uint8_t>(conference));
  PutWordField(u, UserRecord::kUserNumber, record);
  PutWordField(u, UserRecord::kFilesUploaded, uploads);
  PutWordField(u, UserRecord::kFilesDownloaded, downloads);
  PutLongField(u, UserRecord::kBytesToday, KilobytesAsBytes(today_k));
  PutLongField(u, UserRecord::kDailyByteLimit, KilobytesAsBytes(limit_k));
  if (line_count == kDoorSysLines) {
    std::int64_t up_k = 0, down_k = 0, messages = 0;
    if (!in.Number(48, "kilobytes uploaded", 0, kLongMax, up_k) ||
        !in.Number(49, "kilobytes downloaded", 0, kLongMax, down_k) ||
        !in.Number(52, "messages left", 0, kWordMax, messages)) {
      return false;
    }
    PutField(u, kBirthDateField, in.Text(32));
    out.sysop_name = CutCopy(ScreenText(in.Text(35)), kNameRoom - 1);
    out.alias = ScreenText(in.Text(36));
    PutField(u, kLastTimeField, in.Text(45));
    PutLongField(u, UserRecord::kBytesUploaded, KilobytesAsBytes(up_k));
    PutLongField(u, UserRecord::kBytesDownloaded, KilobytesAsBytes(down_k));
    PutField(u, kCommentField, in.Text(50));
    PutWordField(u, UserRecord::kMessagesPosted, messages);
  }
  // The caller's name; a host that gives only the alias gives that.
  PutField(u, kNameField, in.Text(10).empty() ? std::string_view(out.alias) : in.Text(10));
  return true;
}


// "2400 BAUD,N,8,1": the number the line begins with; a blank line reads as 0.
bool LeadingNumber(LineReader& in, std::size_t number, const char* what, std::int64_t& value) {
  std::string_view text = in.Text(number);
  const std::size_t digits = DigitRun(text);
  if (digits == 0 && !text.empty()) return in.Fail(number, what, "does not begin with a number");
  value = std::min(kLongMax, DigitsValue(text.substr(0, digits)));
  return true;
}

// TRUE or FALSE in either case; none for any other text.
std::optional<bool> TrueOrFalseOf(std::string_view text) {
  if (text.size() == 4 && StartsWithLetters(text, "TRUE")) return true;
  if (text.size() == 5 && StartsWithLetters(text, "FALSE")) return false;
  return std::nullopt;
}

// TRUE or FALSE in either case; a blank line reads as FALSE.
bool TrueOrFalse(LineReader& in, std::size_t number, const char* what, bool& value) {
  std::string_view text = in.Text(number);
  const std::optional<bool> given = TrueOrFalseOf(text);
  value = given.value_or(false);
  if (given || text.empty()) return true;
  return in.Fail(number, what, "is not TRUE or FALSE");
}

std::string JoinNames(std::string_view first, std::string_view last) {
  if (first.empty()) return std::string(last);
  if (last.empty()) return std::string(first);
  return std::string(first) + " " + std::string(last);
}

// DORINFOx.DEF: 13 lines; the node is in the file's name, not in the file.
constexpr std::size_t kDorInfoLeastLines = 12;

bool ParseDorInfo(LineReader& in, std::size_t line_count, DropFile& out) {
  if (ShortFile(in, line_count, kDorInfoLeastLines, "a DORINFOx.DEF has 13")) return false;
  int com = 0;
  if (!ComPortOf(in.Text(4), com)) return in.Fail(4, "comm port", "is not COM0 to COM255");
  std::int64_t baud = 0, graphics = 0, security = 0, minutes = 0;
  if (!LeadingNumber(in, 5, "baud rate", baud) ||
      !in.Number(10, "graphics", 0, 255, graphics) ||
      !in.Number(11, "security level", 0, kWordMax, security) ||
      !in.Number(12, "minutes left", -32768, 32767, minutes)) {
    return false;
  }
  out.kind = DropFileKind::kDorInfo;
  PutComLine(out, com, 4);
  UserRecord& u = out.user;
  out.board_name = CutCopy(ScreenText(in.Text(1)), kNameRoom - 1);
  out.sysop_name = CutCopy(ScreenText(JoinNames(in.Text(2), in.Text(3))), kNameRoom - 1);
  PutLongField(u, UserRecord::kBaudRate, baud);
  PutField(u, kNameField, JoinNames(in.Text(7), in.Text(8)));
  PutField(u, kLocationField, in.Text(9));
  PutByte(u.bytes.data(), UserRecord::kAnsiFlag, graphics >= 1 ? 1 : 0);
  PutWordField(u, UserRecord::kSecurityLevel, security);
  PutWordField(u, UserRecord::kMinutesLeft, minutes);
  return true;
}

// CHAIN.TXT: 31 lines; no node number.
constexpr std::size_t kChainLines = 31;
constexpr std::size_t kChainLeastLines = 22;  // up to the COM port

bool ParseChainTxt(LineReader& in, std::size_t line_count, DropFile& out) {
  if (ShortFile(in, line_count, kChainLeastLines, "a CHAIN.TXT has 31")) return false;
  std::int64_t record = 0, rows = 0, security = 0, ansi = 0, seconds = 0, baud = 0, com = 0,
               up_k = 0, uploads = 0, down_k = 0, downloads = 0;
  // Line 21 is the speed, or "KB" for a caller at the board's own keyboard.
  std::string_view speed = in.Text(21);
  const bool keyboard = speed.size() == 2 && StartsWithLetters(speed, "KB");
  if (!in.Number(1, "user number", 0, kWordMax, record) ||
      !in.Number(10, "screen rows", 0, kWordMax, rows) ||
      !in.Number(11, "security level", 0, kWordMax, security) ||
      !in.Number(14, "ANSI", 0, 255, ansi) ||
      !in.Number(16, "seconds left", -32768 * 60LL, 32767 * 60LL, seconds) ||
      (!keyboard && !in.Number(21, "baud rate", 0, kLongMax, baud)) ||
      !in.Number(22, "comm port", 0, kMaxNode + 1, com) ||
      !in.Number(27, "kilobytes uploaded", 0, kLongMax, up_k) ||
      !in.Number(28, "uploads", 0, kWordMax, uploads) ||
      !in.Number(29, "kilobytes downloaded", 0, kLongMax, down_k) ||
      !in.Number(30, "downloads", 0, kWordMax, downloads)) {
    return false;
  }
  if (com > kMaxNode) return in.Fail(22, "comm port", "is above 255");
  out.kind = DropFileKind::kChainTxt;
  PutComLine(out, keyboard ? 0 : static_cast<int>(com), 22);
  UserRecord& u = out.user;
  PutWordField(u, UserRecord::kUserNumber, record);
  out.alias = ScreenText(in.Text(2));
  PutField(u, kNameField, in.Text(3).empty() ? in.Text(2) : in.Text(3));
  PutField(u, kLastDateField, in.Text(8));
  PutWordField(u, UserRecord::kPageLength, rows);
  PutWordField(u, UserRecord::kSecurityLevel, security);
  PutByte(u.bytes.data(), UserRecord::kAnsiFlag, ansi == 1 ? 1 : 0);
  PutWordField(u, UserRecord::kMinutesLeft, seconds / 60);
  PutLongField(u, UserRecord::kBaudRate, baud);
  out.board_name = CutCopy(ScreenText(in.Text(23)), kNameRoom - 1);
  out.sysop_name = CutCopy(ScreenText(in.Text(24)), kNameRoom - 1);
  PutLongField(u, UserRecord::kBytesUploaded, KilobytesAsBytes(up_k));
  PutWordField(u, UserRecord::kFilesUploaded, uploads);
  PutLongField(u, UserRecord::kBytesDownloaded, KilobytesAsBytes(down_k));
  PutWordField(u, UserRecord::kFilesDownloaded, downloads);
  return true;
}

// SFDOORS.DAT: at least up to the node number on line 24.
constexpr std::size_t kSfDoorsLeastLines = 24;

bool ParseSfDoors(LineReader& in, std::size_t line_count, DropFile& out) {
  if (ShortFile(in, line_count, kSfDoorsLeastLines, "an SFDOORS.DAT has at least 24")) return false;
  std::int64_t record = 0, baud = 0, com = 0, minutes = 0, security = 0, uploads = 0,
               downloads = 0, node = 0, limit = 0, today = 0, up_k = 0, down_k = 0;
  bool ansi = false;
  if (!in.Number(1, "user number", 0, kWordMax, record) ||
      !in.Number(5, "baud rate", 0, kLongMax, baud) ||
      !in.Number(6, "comm port", 0, kMaxNode + 1, com) ||
      !in.Number(7, "minutes left", -32768, 32767, minutes) ||
      !TrueOrFalse(in, 10, "ANSI", ansi) ||
      !in.Number(11, "security level", 0, kWordMax, security) ||
      !in.Number(12, "uploads", 0, kWordMax, uploads) ||
      !in.Number(13, "downloads", 0, kWordMax, downloads) ||
      !in.Number(24, "node number", 0, kMaxNode + 1, node) ||
      !in.Number(27, "daily byte limit", 0, kLongMax, limit) ||
      !in.Number(28, "bytes downloaded today", 0, kLongMax, today) ||
      !in.Number(29, "kilobytes uploaded", 0, kLongMax, up_k) ||
      !in.Number(30, "kilobytes downloaded", 0, kLongMax, down_k)) {
    return false;
  }
  if (com > kMaxNode) return in.Fail(6, "comm port", "is above 255");
  if (node > kMaxNode) return in.Fail(24, "node number", "is above 255");
  out.kind = DropFileKind::kSfDoors;
  // A speed of 0 is a caller at the board's own keyboard.
  PutComLine(out, baud == 0 ? 0 : static_cast<int>(com), 6);
  out.node = static_cast<std::uint8_t>(node);
  UserRecord& u = out.user;
  PutWordField(u, UserRecord::kUserNumber, record);
  PutField(u, kNameField, in.Text(2));
  // Line 3 is the caller's password: never read.
  PutLongField(u, UserRecord::kBaudRate, baud);
  PutWordField(u, UserRecord::kMinutesLeft, minutes);
  PutByte(u.bytes.data(), UserRecord::kAnsiFlag, ansi ? 1 : 0);
  PutWordField(u, UserRecord::kSecurityLevel, security);
  PutWordField(u, UserRecord::kFilesUploaded, uploads);
  PutWordField(u, UserRecord::kFilesDownloaded, downloads);
  PutLongField(u, UserRecord::kDailyByteLimit, limit);
  PutLongField(u, UserRecord::kBytesToday, today);
  PutLongField(u, UserRecord::kBytesUploaded, KilobytesAsBytes(up_k));
  PutLongField(u, UserRecord::kBytesDownloaded, KilobytesAsBytes(down_k));
  PutField(u, kPhoneField, in.Text(31));
  PutField(u, kLocationField, in.Text(32));
  return true;
}

// The node number and the line, in the record's own fields, so that the node-record
// path opens the line as it always does.
void FillLineFields(DropFile& out) {
  UserRecord& u = out.user;
  PutByte(u.bytes.data(), UserRecord::kNodeNumber, out.node.value_or(0));
  PutByte(u.bytes.data(), UserRecord::kLocalLogin, out.line == DropLine::kLocal ? 1 : 0);
  PutByte(u.bytes.data(), UserRecord::kPortDriver, out.line == DropLine::kDescriptor ? 3 : 0);
  PutByte(u.bytes.data(), UserRecord::kComPort,
          static_cast<std::uint8_t>(out.line == DropLine::kComPort ? out.com : 0));
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The node a DORINFO file's name gives: DORINFO1.DEF to DORINFO9.DEF are nodes 1 to 9,
// DORINFO0.DEF node 10 and DORINFOA.DEF to DORINFOZ.DEF nodes 11 to 36 (hosts of
// more than nine nodes), DORINFO.<n> node n; DORINFO.DEF names none.
struct NamedKind {
  DropFileKind kind;
  std::optional<std::uint8_t> node;
};

std::optional<NamedKind> KindByName(std::string_view name) {
  const std::string upper = Upper(name);
  if (upper == "DOOR32.SYS") return NamedKind{DropFileKind::kDoor32, std::nullopt};
  if (upper == "DOOR.SYS") return NamedKind{DropFileKind::kDoorSys, std::nullopt};
  if (upper == "CHAIN.TXT") return NamedKind{DropFileKind::kChainTxt, std::nullopt};
  if (upper == "SFDOORS.DAT") return NamedKind{DropFileKind::kSfDoors, std::nullopt};
  if (upper.rfind("DORINFO", 0) != 0) return std::nullopt;
  std::string_view rest = std::string_view(upper).substr(7);
  if (rest == ".DEF") return NamedKind{DropFileKind::kDorInfo, std::nullopt};
  if (rest.size() == 5 && rest.substr(1) == ".DEF") {
    char c = rest[0];
    if (c >= '1' && c <= '9') return NamedKind{DropFileKind::kDorInfo, static_cast<std::uint8_t>(c - '0')};
    if (c == '0') return NamedKind{DropFileKind::kDorInfo, std::uint8_t{10}};
    if (c >= 'A' && c <= 'Z') return NamedKind{DropFileKind::kDorInfo, static_cast<std::uint8_t>(c - 'A' + 11)};
    return std::nullopt;
  }
  if (rest.size() >= 2 && rest.size() <= 4 && rest[0] == '.') {
    const std::string_view digits = rest.substr(1);
    if (DigitRun(digits) != digits.size()) return std::nullopt;
    const std::int64_t node = DigitsValue(digits);
    if (node <= kMaxNode) return NamedKind{DropFileKind::kDorInfo, static_cast<std::uint8_t>(node)};
  }
  return std::nullopt;
}

// A file of another name: told by what its lines hold.
DropFileKind KindByContent(const LineReader& in, std::size_t line_count) {
  if (StartsWithLetters(in.Text(1), "COM")) return DropFileKind::kDoorSys;
  if (line_count >= kDorInfoLeastLines && StartsWithLetters(in.Text(4), "COM")) {
    return DropFileKind::kDorInfo;
  }
  if (line_count >= kSfDoorsLeastLines && TrueOrFalseOf(in.Text(10)).has_value()) {
    return DropFileKind::kSfDoors;
  }
  if (line_count >= kChainLeastLines && line_count <= kChainLines + 1) {
    std::string_view speed = in.Text(21);
    if (speed.size() == 2 && StartsWithLetters(speed, "KB")) return DropFileKind::kChainTxt;
  }
  // Of a DOOR.SYS's length: a DOOR.SYS with a bad first line, not a DOOR32.SYS.
  if (line_count == kDoorSysShortLines || line_count == kDoorSysLines) return DropFileKind::kDoorSys;
  return DropFileKind::kDoor32;
}

}  // namespace

std::string_view DropFileKindName(DropFileKind kind) {
  switch (kind) {
    case DropFileKind::kDoor32: return "DOOR32.SYS";
    case DropFileKind::kDoorSys: return "DOOR.SYS";
    case DropFileKind::kDorInfo: return "DORINFOx.DEF";
    case DropFileKind::kChainTxt: return "CHAIN.TXT";
    case DropFileKind::kSfDoors: return "SFDOORS.DAT";
  }
  return "drop file";
}

namespace {

bool ParseAs(DropFileKind kind, LineReader& in, const Lines& lines, DropFile& out) {
  switch (kind) {
    case DropFileKind::kDoor32: return ParseDoor32(in, lines.size(), out);
    case DropFileKind::kDoorSys: return ParseDoorSys(in, DoorSysLength(lines), out);
    case DropFileKind::kDorInfo: return ParseDorInfo(in, lines.size(), out);
    case DropFileKind::kChainTxt: return ParseChainTxt(in, lines.size(), out);
    case DropFileKind::kSfDoors: return ParseSfDoors(in, lines.size(), out);
  }
  return false;
}

// ParseDropFile without the name of the file in `line_source`: the callers add where
// the file is.
DropFileResult ParseLines(std::string_view text, std::string_view name) {
  DropFileResult result;
  Lines lines = SplitLines(text);
  if (lines.empty()) {
    result.error = "is empty";
    return result;
  }
  LineReader in(lines, result.error);
  std::optional<NamedKind> named = KindByName(name);
  const DropFileKind by_content = KindByContent(in, lines.size());
  DropFile out;
  bool parsed = ParseAs(named ? named->kind : by_content, in, lines, out);
  // A file under another format's name (a DOOR.SYS a host wrote as door32.sys) is
  // read by what it holds; the error stays the named format's when that fails too.
  if (!parsed && named && named->kind != by_content) {
    std::string content_error;
    LineReader again(lines, content_error);
    parsed = ParseAs(by_content, again, lines, out);
    named.reset();
  }
  if (!parsed) return result;
  result.error.clear();
  if (named && named->node) out.node = named->node;
  FillLineFields(out);
  result.file = std::move(out);
  return result;
}

}  // namespace

DropFileResult ParseDropFile(std::string_view text, std::string_view name) {
  DropFileResult result = ParseLines(text, name);
  if (result) {
    result.file->line_source +=
        " of " + std::string(name.empty() ? DropFileKindName(result.file->kind) : name);
  }
  return result;
}

namespace {

// The drop file of a host that names the directory of its drop files (Mystic's
// %P): the first of the formats' usual names found there; else the path itself.
std::string DropFileIn(const std::string& path) {
  std::error_code error;
  if (path.empty() || !std::filesystem::is_directory(ResolveHostPath(path), error)) return path;
  const std::string dir = path.back() == '/' ? path : path + "/";
  for (const char* name : {"DOOR32.SYS", "DOOR.SYS", "DORINFO1.DEF", "CHAIN.TXT", "SFDOORS.DAT"}) {
    if (RegularFileExists(dir + name)) return dir + name;
  }
  return path;
}

}  // namespace

DropFileResult ReadDropFile(const std::string& named) {
  const std::string path = DropFileIn(named);
  const std::string resolved = ResolveHostPath(path);
  std::string text;
  FileProblem problem;
  if (!ReadWholeFile(resolved, kMaxDropFileBytes, text, problem)) {
    DropFileResult failed;
    if (problem.kind == FileProblem::Kind::kTooLarge) {
      failed.error = "drop file " + resolved + ": larger than any drop file";
    } else {
      failed.error = "drop file " + (problem.Missing() ? path : resolved) + ": " + Describe(problem);
    }
    return failed;
  }
  const std::size_t slash = resolved.rfind('/');
  const std::string name = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
  DropFileResult result = ParseLines(text, name);
  if (!result) {
    result.error = "drop file " + resolved + ": " + result.error;
  } else {
    result.file->line_source += " of the drop file " + resolved;
  }
  return result;
}

}  // namespace tallyon
