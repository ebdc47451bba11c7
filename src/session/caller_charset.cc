#include "session/caller_charset.h"

#include <string>

#include "session/door_core.h"

namespace tallyon {
namespace {

constexpr std::string_view kCursorRequest = "\x1b[6n";
constexpr std::string_view kProbeCharacter = "\xC3\xA9";  // e with acute accent in UTF-8
// The probe waits this long for both answers (about half a second).
constexpr std::int64_t kProbeTicks = 9;
constexpr std::size_t kMaxReplyBytes = 256;

struct CursorReport {
  int row = 0;
  int column = 0;
};

// The cursor position reports (ESC [ row ; column R) in the text, in order.
std::size_t FindReports(std::string_view text, CursorReport* out, std::size_t max) {
  std::size_t found = 0;
  std::size_t at = 0;
  while (found < max && (at = text.find("\x1b[", at)) != std::string_view::npos) {
    at += 2;
    int numbers[2] = {0, 0};
    int digits[2] = {0, 0};
    int index = 0;
    std::size_t i = at;
    // Leaving after five digits keeps the int from overflowing. "12;40R" after the ESC [ gives row
    // 12, column 40.
    for (; i < text.size() && digits[index] <= 4; ++i) {
      char c = text[i];
      if (c >= '0' && c <= '9') {
        numbers[index] = numbers[index] * 10 + (c - '0');
        ++digits[index];
      } else if (c == ';' && index == 0) {
        index = 1;
      } else {
        break;
      }
    }
    // On a mismatch the search goes on right behind this ESC [, so other sequences are passed
    // over. A report cut off at the end of the text is not counted until a later call sees it
    // whole.
    if (i < text.size() && text[i] == 'R' && digits[0] > 0 && digits[1] > 0) {
      out[found++] = CursorReport{numbers[0], numbers[1]};
      at = i + 1;
    }
  }
  return found;
}

void SendText(SerialPort& port, std::string_view text) {
  port.SendBlock(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  port.Pump();
}

// Waits, at most as long as the probe itself may, for the line's opening negotiation
// to settle: a telnet client that is still in line mode would hold the terminal's
// answers back until the caller presses Enter. Bytes the caller sends meanwhile stay
// in the line's buffer for the door.
void AwaitNegotiation(DoorCore& door) {
  SerialPort& port = *door.port;
  const std::int64_t deadline = door.platform.clock.Ticks() + kProbeTicks;
  for (;;) {
    port.Pump();
    std::int64_t left = deadline - door.platform.clock.Ticks();
    if (port.NegotiationSettled() || left <= 0 || !port.CarrierPresent()) return;
    door.platform.waiter.WaitForInput(door.platform.keyboard, &port,
                                      static_cast<int>(TicksToMillis(left)) + 1);
  }
}

// Asks the terminal; false when it did not answer like a UTF-8 terminal in time.
bool ProbeUtf8(DoorCore& door) {
  SerialPort& port = *door.port;
  AwaitNegotiation(door);
  SendText(port, std::string(kCursorRequest) + std::string(kProbeCharacter) +
                     std::string(kCursorRequest));
  std::string replies;
  ProbeAnswer answer;
  const std::int64_t deadline = door.platform.clock.Ticks() + kProbeTicks;
  for (;;) {
    std::uint8_t chunk[64];
    std::size_t got = port.ReadBlock(chunk, sizeof chunk);
    if (replies.size() < kMaxReplyBytes) replies.append(reinterpret_cast<char*>(chunk), got);
    answer = ReadProbeAnswer(replies);
    std::int64_t left = deadline - door.platform.clock.Ticks();
    if (answer.verdict != ProbeAnswer::Verdict::kPending || left <= 0 || !port.CarrierPresent()) {
      break;
    }
    if (got == 0) {
      door.platform.waiter.WaitForInput(door.platform.keyboard, &port,
                                        static_cast<int>(TicksToMillis(left)) + 1);
    }
  }
  // The probe is taken off the caller's screen again.
  if (answer.have_first) {
    SendText(port, "\x1b[" + std::to_string(answer.row) + ";" + std::to_string(answer.column) +
                       "H\x1b[K");
  } else {
    SendText(port, "\b\b  \b\b");
  }
  return answer.verdict == ProbeAnswer::Verdict::kUtf8;
}

}  // namespace

ProbeAnswer ReadProbeAnswer(std::string_view replies) {
  CursorReport reports[2];
  std::size_t count = FindReports(replies, reports, 2);
  ProbeAnswer answer;
  if (count == 0) return answer;
  answer.have_first = true;
  answer.row = reports[0].row;
  answer.column = reports[0].column;
  // The first position is already set here, which the clean-up in ProbeUtf8 relies on.
  if (count < 2) return answer;
  // From 5;10, a second report of 5;11 means UTF-8; 5;12, or another row, means CP437.
  bool one_column = reports[1].row == reports[0].row && reports[1].column == reports[0].column + 1;
  answer.verdict = one_column ? ProbeAnswer::Verdict::kUtf8 : ProbeAnswer::Verdict::kCp437;
  return answer;
}

void ChooseCallerCharset(DoorCore& door) {
  if (door.port == nullptr || !door.port->IsOpen()) return;
  CallerCharset charset = CallerCharset::kCp437;
  switch (door.launch.charset) {
    case CharsetChoice::kCp437:
      door.call_log.charset = "cp437";
      break;
    case CharsetChoice::kUtf8:
      charset = CallerCharset::kUtf8;
      door.call_log.charset = "utf8";
      break;
    case CharsetChoice::kAuto:
      charset = ProbeUtf8(door) ? CallerCharset::kUtf8 : CallerCharset::kCp437;
      door.call_log.charset = charset == CallerCharset::kUtf8 ? "utf8 (auto)" : "cp437 (auto)";
      break;
  }
  door.port->SetCallerCharset(charset);
}

}  // namespace tallyon
