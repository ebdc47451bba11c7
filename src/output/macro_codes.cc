#include "output/macro_codes.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string_view>

#include "base/text_helpers.h"
#include "output/output_engine.h"
#include "output/text_format.h"
#include "platform/host_files.h"
#include "session/bbs_counters.h"
#include "session/conference.h"
#include "session/door_core.h"
#include "session/session_watch.h"

namespace tallyon {
namespace {

// A candidate name is at most this many characters, its closing "@" included.
constexpr std::size_t kMaxCandidate = 21;
constexpr int kBbsDatAttempts = 101;

using ValueOf = PString (*)(DoorCore&);

struct Macro {
  std::string_view name;  // upper case, with the closing "@"
  ValueOf value;
};

PString Num(std::int64_t value) { return NumToText(value); }

// The host's call counter, read anew each time. A file that does not open, or whose
// first record cannot be read whole, counts as all zero.
BbsCounters ReadCounters(DoorCore& door) {
  BbsCounters counters;
  RecordFile file;
  if (!OpenRecordFile(door, door.platform.clock, file, door.session.HostDir + "BBS.DAT", kBbsDatAttempts)) {
    return counters;
  }
  BbsCounters read;
  long got = file.ReadRecord(read.bytes);
  file.Close();  // read only: nothing to lose
  if (got == static_cast<long>(read.bytes.size())) counters = read;
  return counters;
}

// Ratio types beyond the four the host names show as empty text.
PString RatioTypeText(std::uint16_t type) {
  static constexpr std::string_view kTexts[] = {"files+bytes", "files only", "bytes only",
                                                "disabled"};
  return type < std::size(kTexts) ? PString(kTexts[type]) : PString();
}

PString ConferenceNameOf(DoorCore& door) {
  LookupConference(door, door.user.Conference());
  return door.conference.ConferenceName();
}

// In the order in which a name is compared; the first match wins.
constexpr Macro kMacros[] = {
    {"USERNAME@", [](DoorCore& d) { return d.user.UserName(); }},
    {"LOCATION@", [](DoorCore& d) { return d.user.Location(); }},
    {"BOARDNAME@", [](DoorCore& d) { return d.config.BoardName(); }},
    {"SYSOP@", [](DoorCore& d) { return d.config.SysopName(); }},
    {"BBSLOCATION@", [](DoorCore& d) { return d.config.BoardLocation(); }},
    {"KITVERSION@", [](DoorCore&) { return PString("2.66"); }},
    {"SECLEVELS@", [](DoorCore& d) { return Num(d.user.SecurityLevel()); }},
    {"PHONENR@", [](DoorCore& d) { return d.user.PhoneNumber(); }},
    {"LASTTIME@", [](DoorCore& d) { return d.user.LastTime(); }},
    {"LASTDATE@", [](DoorCore& d) { return d.user.LastDate(); }},
    {"LASTCONF@", [](DoorCore& d) { return Num(d.user.LastConference()); }},
    {"MPOSTED@", [](DoorCore& d) { return Num(d.user.MessagesPosted()); }},
    {"MRECIVED@", [](DoorCore& d) { return Num(d.user.MessagesReceived()); }},
    {"UPS@", [](DoorCore& d) { return Num(d.user.FilesUploaded()); }},
    {"DOWNS@", [](DoorCore& d) { return Num(d.user.FilesDownloaded()); }},
    {"RATIO@", [](DoorCore& d) { return Num(d.user.Ratio()); }},
    {"RATIOTYPE@", [](DoorCore& d) { return RatioTypeText(d.user.RatioType()); }},
    {"COMPUTERTYPE@", [](DoorCore& d) { return d.config.ComputerTypeName(d.user.ComputerType()); }},
    {"TIMEDAY@", [](DoorCore& d) { return Num(d.user.TimePerDay()); }},
    {"TOPUPCPS@", [](DoorCore& d) { return Num(d.user.TopUploadCps()); }},
    {"TOPDOWNCPS@", [](DoorCore& d) { return Num(d.user.TopDownloadCps()); }},
    {"DOWNBDAY@", [](DoorCore& d) { return Num(d.user.DailyByteLimit()); }},
    {"UPK@", [](DoorCore& d) { return Num(d.user.BytesUploaded()); }},
    {"DOWNK@", [](DoorCore& d) { return Num(d.user.BytesDownloaded()); }},
    {"CONFNAME@", ConferenceNameOf},
    {"CALLS@", [](DoorCore& d) { return Num(d.user.TimesOn()); }},
    {"TIMELEFT@", [](DoorCore& d) { return Num(d.user.MinutesLeft()); }},
    {"DATE@", [](DoorCore& d) { return DateText(d.platform.clock.Date(), 'M'); }},
    {"TIME@", [](DoorCore& d) { return TimeText(d.platform.clock.Time(), 'E'); }},
    {"NODENR@", [](DoorCore& d) { return Num(d.user.NodeNumber()); }},
    {"TOTALSCALLS@", [](DoorCore& d) { return Num(ReadCounters(d).TotalCalls()); }},
    {"TODAYCALLS@", [](DoorCore& d) { return Num(ReadCounters(d).CallsToday()); }},
    {"BAUD@",
     [](DoorCore& d) { return d.session.Local ? PString("Local") : Num(d.user.BaudRate()); }},
    {"MOREOFF@", [](DoorCore&) { return PString(); }},
    {"MOREON@", [](DoorCore&) { return PString(); }},
    {"CLS@", [](DoorCore&) { return PString(); }},
};

constexpr std::string_view kClearScreenMacro = "CLS@";

// The macro whose name the candidate is, nullptr when it names none.
const Macro* FindMacro(std::string_view candidate) {
  const PString upper = UpperText(candidate);
  for (const Macro& macro : kMacros) {
    if (macro.name == upper) return &macro;
  }
  return nullptr;
}

}  // namespace

void ExpandMacros(DoorCore& door, PString& text) {
  std::size_t scan = 0;
  while (scan < text.size()) {
    const std::size_t at = text.find('@', scan);
    if (at == PString::npos) return;
    // The candidate: what follows the "@", up to and including the next "@", at most
    // 21 characters and never past the end of the text.
    const std::size_t room = std::min(kMaxCandidate, text.size() - at - 1);
    const std::string_view after = std::string_view(text).substr(at + 1, room);
    const std::size_t close = after.find('@');
    const std::string_view candidate =
        close == std::string_view::npos ? after : after.substr(0, close + 1);
    const Macro* macro = FindMacro(candidate);
    if (macro == nullptr) return;  // the rest stays for the @X pass
    const PString value = macro->value(door);
    text.replace(at, 1 + candidate.size(), value);
    CutText(text);
    if (macro->name == kClearScreenMacro) DoorClearScreen(door);
    scan = at + value.size();  // a value is never scanned again
  }
}

}  // namespace tallyon
