// make_demo_host: writes a complete host directory (node files, BBS.DAT, PROTOCOL.CFG,
// CONFER.CFG, TALLYON.INI, display files) from a readable description, so that a
// sysop can try the door, or set up a test node, without a host program.
//
//   make_demo_host DESCRIPTION [OUTPUT-DIRECTORY]
//
// The description is plain text. "[section]" starts a section; "key = value" sets a
// field of the section's record; blank lines and lines starting with "#" are skipped.
//
//   [caller N]       PCEDOOR.DA<N>, the caller on node N (0 to 9); fields by name
//   [config N]       EXPRESS.CF<N>, the node's configuration
//   [bbs]            BBS.DAT: TotalCalls, CallsToday
//   [protocols]      PROTOCOL.CFG: "k = name" for protocol slots 1 to 18
//   [conference N]   record N-1 of CONFER.CFG (1 to 200): ConferenceName,
//                    ConferenceDir, HasMessageBase
//   [text NAME]      a text file NAME (TALLYON.INI, TIMEOUT.ANS, ...): each line
//                    "> text" (or a lone ">") is one line of the file, ended CR LF
//
// Numbers are decimal or 0x hexadecimal, negative where the field is signed. In texts,
// \e is ESC, \xHH the byte HH and \\ a backslash; other characters are UTF-8 and are
// stored as their code page 437 bytes (box characters and the like).
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cp437.h"
#include "session/conference.h"
#include "session/node_records.h"
#include "stats/statistics_screen.h"

namespace tallyon {
namespace {

// Turns a description into fixed-layout record files in two phases. Run feeds the lines to a
// Reader, which fills a HostImage in memory, and WriteHost writes the files once the last line has
// been accepted, so a refused description leaves no output. The Reader remembers the open section
// between lines; SetField uses it to pick the record and the table of Fields, and Store checks the
// value and encodes it at the field's offset. The first problem is printed with its line number
// and ends the run.
enum class FieldType { kText, kByte, kWord, kSignedWord, kLong };

// One named place in a record. The name is only a view: the tables point at literals, while the
// entries SetField builds point into the current line and last just for that call.
struct Field {
  std::string_view name;
  std::size_t offset;
  FieldType type;
  std::size_t room;  // texts: bytes including the length byte
};

using T = FieldType;
using U = UserRecord;
using C = NodeConfig;

// Names are matched exactly, capitals included. A text's room counts its length byte, so UserName
// with 31 takes 30 characters; numbers leave room at 0, since their type fixes the size.
constexpr Field kCallerFields[] = {
    {"UserName", U::kUserName, T::kText, 31},
    {"Location", U::kLocation, T::kText, 47},
    {"PhoneNumber", U::kPhoneNumber, T::kText, 16},
    {"LastTime", U::kLastTime, T::kText, 9},
    {"LastDate", U::kLastDate, T::kText, 9},
    {"FirstDate", U::kFirstDate, T::kText, 9},
    {"BirthDate", U::kBirthDate, T::kText, 9},
    {"MessagesPosted", U::kMessagesPosted, T::kWord, 0},
    {"MessagesReceived", U::kMessagesReceived, T::kWord, 0},
    {"SecurityLevel", U::kSecurityLevel, T::kWord, 0},
    {"LastConference", U::kLastConference, T::kWord, 0},
    {"TimesOn", U::kTimesOn, T::kWord, 0},
    {"FilesUploaded", U::kFilesUploaded, T::kWord, 0},
    {"FilesDownloaded", U::kFilesDownloaded, T::kWord, 0},
    {"Ratio", U::kRatio, T::kWord, 0},
    {"RatioType", U::kRatioType, T::kWord, 0},
    {"PageLength", U::kPageLength, T::kWord, 0},
    {"ComputerType", U::kComputerType, T::kWord, 0},
    {"TimePerDay", U::kTimePerDay, T::kWord, 0},
    {"DailyByteLimit", U::kDailyByteLimit, T::kLong, 0},
    {"BytesToday", U::kBytesToday, T::kLong, 0},
    {"BytesUploaded", U::kBytesUploaded, T::kLong, 0},
    {"BytesDownloaded", U::kBytesDownloaded, T::kLong, 0},
    {"KillFlag", U::kKillFlag, T::kByte, 0},
    {"ClearScreen", U::kClearScreen, T::kByte, 0},
    {"VipFlag", U::kVipFlag, T::kByte, 0},
    {"Comment", U::kComment, T::kText, 46},
    {"UploadWeek", U::kUploadWeek, T::kLong, 0},
    {"DownloadWeek", U::kDownloadWeek, T::kLong, 0},
    {"TopUploadCps", U::kTopUploadCps, T::kWord, 0},
    {"TopDownloadCps", U::kTopDownloadCps, T::kWord, 0},
    {"ByteCredit", U::kByteCredit, T::kLong, 0},
    {"FileCredit", U::kFileCredit, T::kSignedWord, 0},
    {"UploadMonth", U::kUploadMonth, T::kLong, 0},
    {"DownloadMonth", U::kDownloadMonth, T::kLong, 0},
    {"Protocol", U::kProtocol, T::kByte, 0},
    {"ChatFlag", U::kChatFlag, T::kByte, 0},
    {"ComPort", U::kComPort, T::kByte, 0},
    {"BaudRate", U::kBaudRate, T::kLong, 0},
    {"LockedRate", U::kLockedRate, T::kLong, 0},
    {"Conference", U::kConference, T::kByte, 0},
    {"NodeNumber", U::kNodeNumber, T::kByte, 0},
    {"MinutesLeft", U::kMinutesLeft, T::kSignedWord, 0},
    {"AnsiFlag", U::kAnsiFlag, T::kByte, 0},
    {"UserNumber", U::kUserNumber, T::kWord, 0},
    {"LocalLogin", U::kLocalLogin, T::kByte, 0},
    {"PortDriver", U::kPortDriver, T::kByte, 0},
    {"HackAttempts", U::kHackAttempts, T::kByte, 0},
};

// The ComputerTypeName entries are missing here because their key carries a number, which SetField
// works out before it turns to this table.
constexpr Field kConfigFields[] = {
    {"BoardName", C::kBoardName, T::kText, 31},
    {"SysopName", C::kSysopName, T::kText, 31},
    {"DisplayFileDir", C::kDisplayFileDir, T::kText, 122},
    {"HostColour1", C::kHostColour1, T::kText, C::kColourRoom},
    {"HostColour2", C::kHostColour2, T::kText, C::kColourRoom},
    {"HostColour3", C::kHostColour3, T::kText, C::kColourRoom},
    {"HostColour4", C::kHostColour4, T::kText, C::kColourRoom},
    {"SysopChatColour", C::kSysopChatColour, T::kText, C::kColourRoom},
    {"CallerChatColour", C::kCallerChatColour, T::kText, C::kColourRoom},
    {"PortIrq", C::kPortIrq, T::kByte, 0},
    {"PortBase", C::kPortBase, T::kWord, 0},
    {"BoardLocation", C::kBoardLocation, T::kText, 47},
};
// ComputerTypeName0, ComputerTypeName1, ...: entries of 16 bytes.
constexpr std::string_view kComputerTypePrefix = "ComputerTypeName";
// Entries run from 0 to 34, and each holds 15 characters after its length byte.
constexpr std::size_t kComputerTypeRoom = 16, kComputerTypeEntries = 35;

constexpr Field kBbsFields[] = {
    {"TotalCalls", BbsCounters::kTotalCalls, T::kLong, 0},
    {"CallsToday", BbsCounters::kCallsToday, T::kWord, 0},
};

constexpr Field kConferenceFields[] = {
    {"ConferenceName", ConferenceRecord::kConferenceName, T::kText, ConferenceRecord::kNameRoom},
    {"ConferenceDir", ConferenceRecord::kConferenceDir, T::kText,
     ConferenceRecord::kHasMessageBase - ConferenceRecord::kConferenceDir},
    {"HasMessageBase", ConferenceRecord::kHasMessageBase, T::kByte, 0},
};

// Everything the description gives, as the files' bytes.
struct HostImage {
  // Keyed by node number, so a section opened twice goes on filling the same record.
  std::map<int, UserRecord> callers;
  std::map<int, NodeConfig> configs;
  // Empty means that the section never appeared and the file is not written; a bare [bbs] header
  // is enough to have it made.
  std::optional<BbsCounters> bbs;
  std::optional<ProtocolTable> protocols;
  std::map<int, ConferenceRecord> conferences;  // by conference number
  // File name and finished bytes, in the order described. If a name is used twice, the later text
  // replaces the earlier one on disk.
  std::vector<std::pair<std::string, std::string>> texts;
};

// kNone holds before the first header; a field met then is refused.
enum class SectionKind { kNone, kCaller, kConfig, kBbs, kProtocols, kConference, kText };

struct Section {
  SectionKind kind = SectionKind::kNone;
  int number = 0;
  // An index stays right when a later text section makes the vector move its elements, which a
  // pointer would not.
  std::size_t text = 0;  // index into HostImage::texts
};

class Reader {
 public:
  Reader(std::string file, std::map<char32_t, std::uint8_t> cp437)
      : file_(std::move(file)), cp437_(std::move(cp437)) {}

  bool ReadLine(std::string_view line, HostImage& image);
  // ReadLine raises this before it looks at the line, so the first line is 1 and skipped lines
  // count too.
  int line_number = 0;

 private:
  // The result is false in every case, so that callers can report and give up in one return
  // statement.
  bool Fail(const std::string& message) {
    std::cerr << file_ << ":" << line_number << ": " << message << "\n";
    return false;
  }
  bool StartSection(std::string_view header, HostImage& image);
  bool SetField(std::string_view key, std::string_view value, HostImage& image);
  bool SetFrom(const Field* begin, const Field* end, std::span<std::uint8_t> record,
               std::string_view key, std::string_view value);
  bool Store(const Field& field, std::span<std::uint8_t> record, std::string_view value);
  // Prints nothing on failure: the caller knows the field and names its range. Text, in contrast,
  // reports its own errors.
  bool Number(std::string_view text, long long low, long long high, long long& out);
  bool Text(std::string_view text, std::string& out);

  std::string file_;
  // From Unicode code point to code page 437 byte, for the upper half of the code page only.
  std::map<char32_t, std::uint8_t> cp437_;
  Section section_;
};

// Returns a part of the same buffer, without a copy. A CR is dropped only at the end.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool Reader::ReadLine(std::string_view raw, HostImage& image) {
  ++line_number;
  // Text lines never pass through Trim, so without this a description with CR LF endings would
  // give CR CR LF in the output.
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  // Tested on the untrimmed line and before comments and headers: the > must stand in the first
  // column, and what follows it may begin with # or [.
  if (section_.kind == SectionKind::kText && !raw.empty() && raw.front() == '>') {
    std::string_view content = raw.substr(1);
    // Just one space separates the mark from the text; further ones are indentation and are kept.
    if (!content.empty() && content.front() == ' ') content.remove_prefix(1);
    std::string bytes;
    if (!Text(content, bytes)) return false;
    image.texts[section_.text].second += bytes + "\r\n";
    return true;
  }
  std::string_view line = Trim(raw);
  // Only a whole line can be a comment. A # after a value belongs to the value.
  if (line.empty() || line.front() == '#') return true;
  if (line.front() == '[') {
    // A lone "[" fails here as well, so the line has at least two characters when size() - 2 is
    // taken below.
    if (line.back() != ']') return Fail("a section header ends in \"]\"");
    return StartSection(Trim(line.substr(1, line.size() - 2)), image);
  }
  // The first = splits the line, so a value may contain more of them.
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return Fail("expected \"key = value\"");
  return SetField(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)), image);
}

bool Reader::StartSection(std::string_view header, HostImage& image) {
  std::size_t space = header.find(' ');
  std::string_view kind = header.substr(0, space);
  std::string_view arg = space == std::string_view::npos ? "" : Trim(header.substr(space + 1));
  long long n = 0;
  // The old section is closed first; if the header is refused, no section is open.
  section_ = Section{};
  if (kind == "bbs" && arg.empty()) {
    section_.kind = SectionKind::kBbs;
    // An existing record is kept, so reopening the section does not lose the fields already set.
    if (!image.bbs) image.bbs.emplace();
    return true;
  }
  if (kind == "protocols" && arg.empty()) {
    section_.kind = SectionKind::kProtocols;
    if (!image.protocols) image.protocols.emplace();
    return true;
  }
  if (kind == "text") {
    std::string name(arg);
    // The name is later joined to the output directory, and a slash could lead out of it.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      return Fail("a text file needs a plain file name");
    }
    section_.kind = SectionKind::kText;
    // Taken before the entry is added, so it is the index that the new entry gets.
    section_.text = image.texts.size();
    image.texts.emplace_back(name, std::string());
    return true;
  }
  if (kind == "caller" || kind == "config") {
    // A missing number fails in the same way, so [caller] alone gets this message too.
    if (!Number(arg, 0, 9, n)) return Fail("a node is 0 to 9");
    section_.kind = kind == "caller" ? SectionKind::kCaller : SectionKind::kConfig;
    section_.number = static_cast<int>(n);
    // try_emplace leaves a record that is already there untouched. A header without any fields
    // still creates one, and so a file.
    if (kind == "caller") image.callers.try_emplace(section_.number);
    if (kind == "config") image.configs.try_emplace(section_.number);
    return true;
  }
  if (kind == "conference") {
    if (!Number(arg, 1, 200, n)) return Fail("a conference is 1 to 200");
    section_.kind = SectionKind::kConference;
    section_.number = static_cast<int>(n);
    image.conferences.try_emplace(section_.number);
    return true;
  }
  // Also reached by [bbs] or [protocols] with an argument, since those two take none.
  return Fail("unknown section [" + std::string(header) + "]");
}

bool Reader::SetField(std::string_view key, std::string_view value, HostImage& image) {
  switch (section_.kind) {
    case SectionKind::kCaller:
      return SetFrom(std::begin(kCallerFields), std::end(kCallerFields),
                     image.callers[section_.number].bytes, key, value);
    case SectionKind::kConfig: {
      NodeConfig& config = image.configs[section_.number];
      // Must come before the table search, which compares whole names and would refuse a key with
      // a number at its end.
      if (key.substr(0, kComputerTypePrefix.size()) == kComputerTypePrefix) {
        long long k = 0;
        if (!Number(key.substr(kComputerTypePrefix.size()), 0, kComputerTypeEntries - 1, k)) {
          return Fail("computer type names are numbered 0 to " +
                      std::to_string(kComputerTypeEntries - 1));
        }
        // ComputerTypeName2 gives k = 2 and so the offset 2 * 16 = 32 into the name table. The key
        // serves as the field name in messages.
        Field entry{key, C::kComputerTypeNames + kComputerTypeRoom * static_cast<std::size_t>(k),
                    T::kText, kComputerTypeRoom};
        return Store(entry, config.bytes, value);
      }
      return SetFrom(std::begin(kConfigFields), std::end(kConfigFields), config.bytes, key, value);
    }
    case SectionKind::kBbs:
      // The optional is filled here: StartSection creates the counters whenever it opens this
      // section. The same holds for the protocol table below.
      return SetFrom(std::begin(kBbsFields), std::end(kBbsFields), image.bbs->bytes, key, value);
    case SectionKind::kConference:
      return SetFrom(std::begin(kConferenceFields), std::end(kConferenceFields),
                     image.conferences[section_.number].bytes, key, value);
    case SectionKind::kProtocols: {
      long long slot = 0;
      if (!Number(key, 1, static_cast<long long>(ProtocolTable::kSlots), slot)) {
        return Fail("protocol slots are 1 to 18");
      }
      // Slots count from 1 and the table from 0: slot 1 lies at offset 0, slot 2 one slot room
      // further.
      Field entry{key, ProtocolTable::kSlotRoom * static_cast<std::size_t>(slot - 1), T::kText,
                  ProtocolTable::kSlotRoom};
      return Store(entry, image.protocols->bytes, value);
    }
    // Lines with the > mark were taken by ReadLine, so only a "key = value" line inside a text
    // section gets here.
    case SectionKind::kText: return Fail("lines of a text file start with \">\"");
    case SectionKind::kNone: break;
  }
  return Fail("a field outside any section");
}

// A plain search from begin up to, but not including, end; the first equal name wins.
bool Reader::SetFrom(const Field* begin, const Field* end, std::span<std::uint8_t> record,
                     std::string_view key, std::string_view value) {
  for (const Field* f = begin; f != end; ++f) {
    if (f->name == key) return Store(*f, record, value);
  }
  return Fail("unknown field \"" + std::string(key) + "\" here");
}

bool Reader::Store(const Field& field, std::span<std::uint8_t> record, std::string_view value) {
  std::uint8_t* b = record.data();
  long long n = 0;
  switch (field.type) {
    case T::kText: {
      std::string bytes;
      if (!Text(value, bytes)) return false;
      // Measured after decoding, so \e or a box character counts as one byte, not as its length in
      // the description. One byte of the room is the length byte.
      if (bytes.size() > field.room - 1) {
        return Fail(std::string(field.name) + " holds at most " + std::to_string(field.room - 1) +
                    " characters");
      }
      PutText(b, record.size(), field.offset, field.room, bytes);
      return true;
    }
    case T::kByte:
      if (!Number(value, 0, 255, n)) return Fail(std::string(field.name) + " is 0 to 255");
      PutByte(b, field.offset, static_cast<std::uint8_t>(n));
      return true;
    case T::kWord:
      if (!Number(value, 0, 65535, n)) return Fail(std::string(field.name) + " is 0 to 65535");
      PutWord(b, field.offset, static_cast<std::uint16_t>(n));
      return true;
    case T::kSignedWord:
      if (!Number(value, -32768, 32767, n)) {
        return Fail(std::string(field.name) + " is -32768 to 32767");
      }
      // The range check comes first; the mask then keeps the low 16 bits, so -5 becomes 0xFFFB.
      PutWord(b, field.offset, static_cast<std::uint16_t>(n & 0xFFFF));
      return true;
    case T::kLong:
      // The limits are the signed ones: 2147483647 is accepted, 2147483648 is refused.
      if (!Number(value, INT32_MIN, INT32_MAX, n)) {
        return Fail(std::string(field.name) + " is a signed 32-bit number");
      }
      PutLong(b, field.offset, static_cast<std::int32_t>(n));
      return true;
  }
  return false;
}

// Decimal, or hexadecimal after "0x"; a leading zero does not make a number octal.
bool Reader::Number(std::string_view text, long long low, long long high, long long& out) {
  std::string_view s = Trim(text);
  // The length is taken after trimming and includes the sign and any leading zeros.
  if (s.empty() || s.size() > 20) return false;
  bool negative = s.front() == '-';
  if (negative || s.front() == '+') s.remove_prefix(1);
  int base = 10;
  // "0x" without digits stays decimal; parsing then stops at the x and the number is refused.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  unsigned long long magnitude = 0;
  // The target is unsigned, so from_chars takes no sign itself and "+-5" fails. It does not skip
  // blanks either, so "- 5" fails too.
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  // The whole text must be used up: for "12x" the parse ends at the x, which is not the end.
  if (s.empty() || error != std::errc() || end != s.data() + s.size()) return false;
  // This bound also makes the conversion to a signed number and the negation below free of
  // overflow.
  if (magnitude > (1ull << 40)) return false;  // far beyond every field
  out = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
  // out is already written when the range fails, so callers may use it only after true.
  return out >= low && out <= high;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One UTF-8 character starting at s[i]; its code point, or -1 when malformed.
long DecodeUtf8(std::string_view s, std::size_t& i) {
  // On success i is left on the character's last byte, because the loop in Text adds the final
  // step.
  auto lead = static_cast<unsigned char>(s[i]);
  // The lead byte tells how many bytes follow. Values from 0x80 to 0xBF can only continue a
  // character and are refused as a start.
  int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
  // Refuses a character cut off by the end of the text before any byte past it is read.
  if (extra < 0 || s.size() - i <= static_cast<std::size_t>(extra)) return -1;
  // The mask keeps the lead byte's payload. For E2 94 8C, extra is 2 and the mask 0x0F leaves 2;
  // adding six bits twice gives 0x94 and then 0x250C, a box corner.
  long cp = lead & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    auto cont = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((cont & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (cont & 0x3F);
  }
  i += static_cast<std::size_t>(extra);
  return cp;
}

bool Reader::Text(std::string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      // A backslash at the very end gets a zero byte as its partner and is refused as an unknown
      // escape.
      char next = i + 1 < text.size() ? text[i + 1] : '\0';
      if (next == 'e') {
        out.push_back('\x1b');
        ++i;
      } else if (next == '\\') {
        out.push_back('\\');
        ++i;
      } else if (next == 'x' && i + 3 < text.size() && HexValue(text[i + 2]) >= 0 &&
                 HexValue(text[i + 3]) >= 0) {
        // The byte goes out as it is, without the code page table: \x1b gives the same byte as \e.
        out.push_back(static_cast<char>(HexValue(text[i + 2]) * 16 + HexValue(text[i + 3])));
        i += 3;
      } else {
        return Fail("unknown escape in a text (\\e, \\xHH and \\\\ are known)");
      }
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(c);
      continue;
    }
    long cp = DecodeUtf8(text, i);
    // A malformed character (-1) is treated as one not in the table and gets the same message.
    auto found = cp < 0 ? cp437_.end() : cp437_.find(static_cast<char32_t>(cp));
    if (found == cp437_.end()) return Fail("a character that code page 437 does not have");
    out.push_back(static_cast<char>(found->second));
  }
  return true;
}

std::map<char32_t, std::uint8_t> Cp437Table() {
  std::map<char32_t, std::uint8_t> table;
  // Bytes below 0x80 pass through Text unchanged, so they need no entry. The picture characters of
  // the low control bytes are therefore refused as UTF-8 and have to be written as \xHH.
  for (int b = 0x80; b <= 0xFF; ++b) {
    table.emplace(Cp437ToUnicode(static_cast<std::uint8_t>(b)), static_cast<std::uint8_t>(b));
  }
  return table;
}

bool WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  // Binary mode keeps the CR LF pairs and record bytes unaltered; an older file is replaced.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so that a write failing only at that point still shows in the test
  // below.
  out.close();
  if (!out) {
    std::cerr << "cannot write " << path.string() << "\n";
    return false;
  }
  return true;
}

// The length comes from the span, so zero bytes inside a record do not end the view.
std::string_view AsText(std::span<const std::uint8_t> bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool WriteHost(const HostImage& image, const std::filesystem::path& dir) {
  // &= still evaluates its right side after a failure: the remaining files are tried, and each one
  // that fails is reported.
  bool ok = true;
  for (const auto& [node, user] : image.callers) {
    ok &= WriteFile(dir / ("PCEDOOR.DA" + std::to_string(node)), AsText(user.bytes));
  }
  for (const auto& [node, config] : image.configs) {
    ok &= WriteFile(dir / ("EXPRESS.CF" + std::to_string(node)), AsText(config.bytes));
  }
  if (image.bbs) ok &= WriteFile(dir / "BBS.DAT", AsText(image.bbs->bytes));
  if (image.protocols) ok &= WriteFile(dir / "PROTOCOL.CFG", AsText(image.protocols->bytes));
  if (!image.conferences.empty()) {
    // The map is sorted, so its last key is the highest conference and decides the file's length.
    int last = image.conferences.rbegin()->first;
    // Filled with zeros first, which is what undescribed conferences keep. Conferences 1 and 3
    // give three records, the middle one blank.
    std::string file(kConferenceRecordSize * static_cast<std::size_t>(last), '\0');
    for (const auto& [number, record] : image.conferences) {
      std::string_view bytes = AsText(record.bytes);
      // Replaces one record's length in place, so the other records do not shift. The cast loses
      // nothing, as StartSection admits 200 at most.
      file.replace(kConferenceRecordSize * ConferenceRecordIndex(static_cast<std::uint8_t>(number)),
                   kConferenceRecordSize, bytes);
    }
    ok &= WriteFile(dir / "CONFER.CFG", file);
  }
  for (const auto& [name, bytes] : image.texts) ok &= WriteFile(dir / name, bytes);
  return ok;
}

int Run(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: make_demo_host DESCRIPTION [OUTPUT-DIRECTORY]\n";
    return 2;
  }
  std::filesystem::path description = argv[1];
  // Without a second argument the files go next to the description.
  std::filesystem::path out_dir = argc == 3 ? std::filesystem::path(argv[2])
                                            : description.parent_path();
  // A bare file name has an empty parent path, which stands for the current directory.
  if (out_dir.empty()) out_dir = ".";
  std::ifstream in(description, std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << description.string() << "\n";
    return 1;
  }
  HostImage image;
  Reader reader(description.string(), Cp437Table());
  std::string line;
  // getline removes the LF but leaves a CR, which ReadLine strips. A last line without a line end
  // is still read.
  while (std::getline(in, line)) {
    if (!reader.ReadLine(line, image)) return 1;
  }
  std::error_code error;
  // Done only after the whole description was accepted. A directory that already exists is no
  // error.
  std::filesystem::create_directories(out_dir, error);
  if (error) {
    std::cerr << "cannot make " << out_dir.string() << ": " << error.message() << "\n";
    return 1;
  }
  return WriteHost(image, out_dir) ? 0 : 1;
}

}  // namespace
}  // namespace tallyon

int main(int argc, char** argv) { return tallyon::Run(argc, argv); }
