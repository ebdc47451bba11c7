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
#include "session/door.h"
#include "session/session_watch.h"

namespace tallyon {
namespace {

// A candidate name is at most this many characters, its closing "@" included.
constexpr std::size_t kMaxCandidate = 21;
constexpr int kBbsDatAttempts = 101;

using ValueOf = PString (*)(Door&);

struct Macro {
  std::string_view name;  // upper case, with the closing "@"
  ValueOf value;
};

PString Num(std::int64_t value) { return NumToText(value); }

// The host's call counter, read anew each time. A file that does not open, or whose
// first record cannot be read whole, counts as all zero.
BbsCounters ReadCounters(Door& door) {
  BbsCounters counters;
  RecordFile file;
  if (!OpenRecordFile(door, file, door.session.HostDir + "BBS.DAT", kBbsDatAttempts)) {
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

PString ConferenceNameOf(Door& door) {
  LookupConference(door, door.user.Conference());
  return door.conference.ConferenceName();
}

// In the order in which a name is compared; the first match wins.
constexpr Macro kMacros[] = {
    {"USERNAME@", [](Door& d) { return d.user.UserName(); }},
    {"LOCATION@", [](Door& d) { return d.user.Location(); }},
    {"BOARDNAME@", [](Door& d) { return d.config.BoardName(); }},
    {"SYSOP@", [](Door& d) { return d.config.SysopName(); }},
    {"BBSLOCATION@", [](Door& d) { return d.config.BoardLocation(); }},
    {"KITVERSION@", [](Door&) { return PString("2.66"); }},
    {"SECLEVELS@", [](Door& d) { return Num(d.user.SecurityLevel()); }},
    {"PHONENR@", [](Door& d) { return d.user.PhoneNumber(); }},
    {"LASTTIME@", [](Door& d) { return d.user.LastTime(); }},
    {"LASTDATE@", [](Door& d) { return d.user.LastDate(); }},
    {"LASTCONF@", [](Door& d) { return Num(d.user.LastConference()); }},
    {"MPOSTED@", [](Door& d) { return Num(d.user.MessagesPosted()); }},
    {"MRECIVED@", [](Door& d) { return Num(d.user.MessagesReceived()); }},
    {"UPS@", [](Door& d) { return Num(d.user.FilesUploaded()); }},
    {"DOWNS@", [](Door& d) { return Num(d.user.FilesDownloaded()); }},
    {"RATIO@", [](Door& d) { return Num(d.user.Ratio()); }},
    {"RATIOTYPE@", [](Door& d) { return RatioTypeText(d.user.RatioType()); }},
    {"COMPUTERTYPE@", [](Door& d) { return d.config.ComputerTypeName(d.user.ComputerType()); }},
    {"TIMEDAY@", [](Door& d) { return Num(d.user.TimePerDay()); }},
    {"TOPUPCPS@", [](Door& d) { return Num(d.user.TopUploadCps()); }},
    {"TOPDOWNCPS@", [](Door& d) { return Num(d.user.TopDownloadCps()); }},
    {"DOWNBDAY@", [](Door& d) { return Num(d.user.DailyByteLimit()); }},
    {"UPK@", [](Door& d) { return Num(d.user.BytesUploaded()); }},
    {"DOWNK@", [](Door& d) { return Num(d.user.BytesDownloaded()); }},
    {"CONFNAME@", ConferenceNameOf},
    {"CALLS@", [](Door& d) { return Num(d.user.TimesOn()); }},
    {"TIMELEFT@", [](Door& d) { return Num(d.user.MinutesLeft()); }},
    {"DATE@", [](Door& d) { return DateText(d.platform.clock.Date(), 'M'); }},
    {"TIME@", [](Door& d) { return TimeText(d.platform.clock.Time(), 'E'); }},
    {"NODENR@", [](Door& d) { return Num(d.user.NodeNumber()); }},
    {"TOTALSCALLS@", [](Door& d) { return Num(ReadCounters(d).TotalCalls()); }},
    {"TODAYCALLS@", [](Door& d) { return Num(ReadCounters(d).CallsToday()); }},
    {"BAUD@",
     [](Door& d) { return d.session.Local ? PString("Local") : Num(d.user.BaudRate()); }},
    {"MOREOFF@", [](Door&) { return PString(); }},
    {"MOREON@", [](Door&) { return PString(); }},
    {"CLS@", [](Door&) { return PString(); }},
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

void ExpandMacros(Door& door, PString& text) {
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
