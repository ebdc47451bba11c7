#include "sysop/send_window.h"

#include <algorithm>
#include <string>

#include "base/cp437.h"
#include "base/text_helpers.h"
#include "console/door_screen.h"
#include "output/text_format.h"
#include "platform/clock.h"
#include "platform/host_files.h"
#include "platform/signals.h"
#include "platform/zmodem/sender.h"
#include "session/run_end.h"
#include "session/session_watch.h"
#include "sysop/door.h"
#include "sysop/hot_keys.h"
#include "sysop/key_input.h"
#include "sysop/status_bar.h"
#include "sysop/type_file.h"

namespace tallyon {
namespace {

// Code page 437 box and shade characters of the window.
constexpr char kLine = '\xC4', kTopLeft = '\xDA', kTopRight = '\xBF', kSide = '\xB3',
               kBottomLeft = '\xC0', kBottomRight = '\xD9', kShade = '\xB1', kBlock = '\xDB',
               kFieldDot = '\xFA';
constexpr int kSavedRows = 25;
constexpr int kBarWidth = 74;

// Rows 1 to 9 of the window; row 10 is the title line.
std::vector<std::string> WindowRows(const PString& title) {
  // The rows stay within 79 columns, so the line break that DrawWindow adds moves down just one
  // row. The title DownLoading gives 65 + 1 + 11 + 2 = 79.
  return {
      std::string(FitLeft(" ", 76 - static_cast<int>(title.size()), kLine)) + "[" + title + "]-",
      " FileName-:",
      " " + RepeatChar(kLine, 78),
      " Estimated-Time\xC4:       FileSize\xC4\xC4--:         Bytes   TroughPut\xC4\xC4--:      CPS",
      " Elapsed-Time\xC4--:       Transferred-:         Bytes   Efficiency\xC4--:      %",
      " Remaining-Time-:       Remaining\xC4--:         Bytes   Total-Errors-:      #",
      std::string(" ") + kTopLeft + RepeatChar(kLine, 76) + kTopRight,
      std::string(" ") + kSide + " " + RepeatChar(kShade, kBarWidth) + " " + kSide,
      std::string(" ") + kBottomLeft + RepeatChar(kLine, 76) + kBottomRight,
  };
}

const std::string kTitleLine = " " + RepeatChar(kLine, 7) +
                               "[^QORVEX^ v2.66 INTERNAL Z-MODEM TRANSFER WINDOW]" +
                               RepeatChar(kLine, 7) + " ";

void PutText(Door& door, std::string_view text) {
  for (char ch : text) door.console.PutChar(static_cast<std::uint8_t>(ch));
}

// A text at a window position (column, row of the window as it was drawn).
void PutAt(Door& door, int column, int row, std::string_view text) {
  door.console.PlaceCursor(column, door.send_window.TopRow + row - 1);
  PutText(door, text);
}

std::string TwoDigits(std::int64_t n) { return (n < 10 ? "0" : "") + std::string(NumToText(n)); }

// Minutes and seconds in 6 places; from 1000 minutes on, hours and minutes (at most
// 999h59).
PString MinSecText(std::int64_t seconds) {
  const std::int64_t minutes = seconds / 60;
  if (minutes >= 1000) {
    const std::int64_t shown = std::min<std::int64_t>(minutes, 999 * 60 + 59);
    return NumToText(shown / 60, 3) + "h" + TwoDigits(shown % 60);
  }
  return NumToText(minutes, 3) + ":" + TwoDigits(seconds % 60);
}

// A count in `width` places: as it is while it fits, else in K (1024) or M.
PString CountText(std::int64_t n, int width) {
  PString text = NumToText(n, width);
  const char* units = "KMG";
  for (int u = 0; static_cast<int>(text.size()) > width && u < 3; ++u) {
    n /= 1024;
    text = NumToText(n, width - 1) + units[u];
  }
  return text;
}

// The file's name as the screen shows text: a UTF-8 name in code page 437.
std::string ScreenName(const std::string& name) {
  if (!IsUtf8Text(name)) return name;
  std::string out(name.size(), '\0');
  Utf8ToCp437 decoder;
  std::size_t n = decoder.Decode(reinterpret_cast<const std::uint8_t*>(name.data()), name.size(),
                                 reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

// A row is cleared to its end in the bar colours before its text goes in, so the background spans
// the screen. Nine rows end in a line break and the title line does not, which keeps the cursor in
// the window.
void DrawWindow(Door& door) {
  LocalConsole& c = door.console;
  const DoorSession& s = door.session;
  SetBarForeground(door, s.BarTextColour);
  SetBarBackground(door, s.BarBackColour);
  c.MoveCursor(1, 1);
  c.ClearLineEnd();
  for (const std::string& row : WindowRows(door.send_window.TransferTitle)) {
    PutText(door, row);
    PutText(door, "\r\n");
    c.ClearLineEnd();
  }
  bool highlight = false;
  for (char ch : kTitleLine) {
    if (ch != '^') {
      c.PutChar(static_cast<std::uint8_t>(ch));
      continue;
    }
    highlight = !highlight;
    SetBarForeground(door, highlight ? s.BarHighlightColour : s.BarTextColour);
  }
  SetBarForeground(door, s.BarHighlightColour);
}

void OpenWindow(Door& door) {
  LocalConsole& c = door.console;
  SendWindow& w = door.send_window;
  w.SavedColumn = c.ScreenColumn();
  w.SavedRow = c.ScreenRow();
  w.SavedAttr = c.TextAttribute();
  w.SavedCursorVisible = c.CursorVisible();
  w.BarShownAtStart = door.bar.BarShown;
  w.TopRow = c.Window().top;
  const int rows = std::min(kSavedRows, c.Rows());
  w.SavedCells.clear();
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= LocalConsole::kColumns; ++column) {
      w.SavedCells.push_back(c.At(column, row));
    }
  }
  c.HideCursor();
  DrawWindow(door);
}

// The saved rows back, and the cursor where it was on the screen. A status bar
// that the sysop showed or removed meanwhile (F1 to F10) is drawn as it is now.
void CloseWindow(Door& door) {
  LocalConsole& c = door.console;
  SendWindow& w = door.send_window;
  std::size_t i = 0;
  for (int row = 1; i < w.SavedCells.size(); ++row) {
    for (int column = 1; column <= LocalConsole::kColumns; ++column) {
      c.SetCell(column, row, w.SavedCells[i++]);
    }
  }
  w.SavedCells.clear();
  if (w.BarShownAtStart && !door.bar.BarShown) {
    for (int row = 1; row <= 2; ++row) {
      for (int column = 1; column <= LocalConsole::kColumns; ++column) {
        c.SetCell(column, row, Cell{' ', w.SavedAttr});
      }
    }
  }
  // The cursor back at its screen place, inside the window as it is now.
  const TextWindow& window = c.Window();
  c.MoveCursor(w.SavedColumn - window.left + 1, w.SavedRow - window.top + 1);
  c.SetTextAttribute(w.SavedAttr);
  if (w.SavedCursorVisible) c.ShowCursor();
  if (door.bar.BarShown && door.bar.BarPage != 0 && !w.BarShownAtStart) {
    ShowStatusPage(door, door.bar.BarPage);
  }
}

void DrawProgressBar(Door& door, std::int32_t transferred, std::int32_t remaining,
                     std::int32_t size) {
  SendWindow& w = door.send_window;
  // The blocks drawn below never erase, so a count that starts again or falls back needs the empty
  // track first.
  if (transferred == 0 || transferred < w.LastTransferred) {
    SetBarForeground(door, door.session.BarTextColour);
    PutAt(door, 4, 8, RepeatChar(kShade, kBarWidth));
    SetBarForeground(door, door.session.BarHighlightColour);
  }
  w.LastTransferred = transferred;
  const double fraction = size != 0 ? 1.0 - static_cast<double>(remaining) / size : 0.0;
  // With 750 of 1000 bytes remaining the fraction is 0.25, and 25 / (100 / 74) = 18.5 is cut to 18
  // cells. The clamp keeps the blocks inside the window's sides.
  const int n = std::clamp(static_cast<int>(fraction * 100 / (100.0 / kBarWidth)), 0, kBarWidth);
  if (n > 0) PutAt(door, 4, 8, RepeatChar(kBlock, n));
}

void UpdateValues(Door& door, const FileSendProgress& p) {
  const std::int32_t size = p.FileSize();
  const std::int32_t transferred = p.BytesTransferred();
  const std::int32_t remaining = p.BytesRemaining();
  const std::int32_t ticks = p.ElapsedTicks();
  const double cps = ticks > 0 ? (transferred - p.StartPosition()) / TicksAsSeconds(ticks) : 0.0;
  const std::uint32_t speed = door.port != nullptr ? door.port->LineSpeed() : 0;
  // No line moves more than its own speed: a faster send (a pty, whose speed is only
  // a setting) shows 100; a line without a speed shows none.
  const double efficiency = speed > 0 ? std::min(cps * 100 / (speed / 10.0), 100.0) : 0.0;
  SetBarForeground(door, door.session.BarHighlightColour);
  SetBarBackground(door, door.session.BarBackColour);
  PutAt(door, 12, 2, FitLeft(ScreenName(p.FileName()), 68, ' '));
  PutAt(door, 18, 4, MinSecText(p.EstimateSeconds(size)));
  PutAt(door, 18, 5, MinSecText(TicksToSeconds(ticks)));
  PutAt(door, 18, 6, MinSecText(p.EstimateSeconds(remaining)));
  PutAt(door, 38, 4, CountText(size, 8));
  PutAt(door, 38, 5, CountText(transferred, 8));
  PutAt(door, 38, 6, CountText(remaining, 8));
  PutAt(door, 69, 4, CountText(static_cast<std::int64_t>(cps), 5));
  PutAt(door, 69, 5, speed > 0 ? RealToText(efficiency, 5, 0) : PString("     "));
  PutAt(door, 69, 6, NumToText(p.ErrorCount(), 5));
  DrawProgressBar(door, transferred, remaining, size);
}

bool ActsDuringSend(KeyCode code, bool shift) {
  if (code >= kKeyF1 && code <= kKeyF10) return true;
  if (!shift) return false;
  switch (code) {
    case kKeyIns: case kKeyDel: case kKeyPgUp: case kKeyPgDn:
    case kKeyUp: case kKeyDown: case kKeyLeft: case kKeyRight:
      return true;
    // Shift-Home and Shift-End are dropped here. The bar's help gives End as the switch of screen
    // lines, which would clear the open window.
    default:
      return false;
  }
}

}  // namespace

void SendFilePrompt(Door& door) {
  const PString line1 =
      " " + CentreText("[ ^Enter path & filename of the file to send, Esc=Quit ^]", 80, kLine);
  const PString line2 = " [^" + RepeatChar(kFieldDot, static_cast<int>(kBarPathMax)) + "^]";
  ShowBarLines(door, line1, line2);
  const PString name = ReadBarPath(door);
  ShowStatusPage(door, door.bar.BarPage);
  const std::string typed = FileOfTypedPath(name);
  if (typed.empty()) return;
  // The file the existence check found (it may differ from the typed name in case)
  // is the one sent.
  SendFile(door, ResolveHostPath(typed));
  // A caller who is gone ends the door now, as the next key wait would.
  if (!door.session.Local && door.port != nullptr && door.session.CarrierCheck &&
      !door.port->CarrierPresent()) {
    CarrierLost(door);
  }
}

namespace {

// Says on the bar's rows why a file was not sent.
void ShowNotSent(Door& door, const std::string& name, zmodem::FileOpen why) {
  const PString line1 = " " + CentreText("[ ^File not sent^ ]", 80, kLine);
  const PString line2 = " " + std::string(ScreenName(name)) + ": " + zmodem::FileOpenText(why);
  ShowBarLines(door, line1, line2);
}

// What was asked for during the send, now that the receiver is cancelled and the
// window closed.
void EndAfterSend(Door& door, SendEnd end) {
  switch (end) {
    case SendEnd::kNone:
      return;
    case SendEnd::kSignal:
      CheckSignalEnd(door);
      return;
    case SendEnd::kBreak:
      ConsoleWriteLn(door, "^C");
      EndDoor(255);
    case SendEnd::kHangUp:
    case SendEnd::kLockOut: {
      std::uint8_t key = end == SendEnd::kHangUp ? kKeyAltH : kKeyAltL;
      HandleSysopKey(door, key, false);
      return;
    }
  }
}

// How a send ended, in the words of the call's log.
const char* SendResultText(zmodem::SendStatus status) {
  switch (status) {
    case zmodem::SendStatus::kOk: return "received";
    case zmodem::SendStatus::kNoLine: return "no line";
    case zmodem::SendStatus::kNoFile: return "not sent: the file cannot be read";
    case zmodem::SendStatus::kAborted: return "aborted by the sysop";
    case zmodem::SendStatus::kCarrierLost: return "carrier lost";
    case zmodem::SendStatus::kTimedOut: return "the receiver stopped answering";
    case zmodem::SendStatus::kCancelled: return "cancelled by the receiver";
    case zmodem::SendStatus::kSkipped: return "skipped by the receiver";
    case zmodem::SendStatus::kRefused: return "refused by the receiver";
    case zmodem::SendStatus::kNotRun: return "not run";
    case zmodem::SendStatus::kTooManyErrors: return "too many errors";
  }
  return "ended";
}

// The send for the log line at the end of the call: file, bytes, then how it ended.
void NoteSend(Door& door, const zmodem::Sender& sender, const std::string& ending) {
  door.call_log.sends.push_back("sent " + sender.FileName() + ": " +
                                std::to_string(sender.BytesTransferred()) + " bytes" + ending);
}

// A send that ran to its end: its rate and its result.
void NoteSend(Door& door, const zmodem::Sender& sender, zmodem::SendStatus status) {
  const std::int32_t moved = sender.BytesTransferred() - sender.StartPosition();
  const std::int32_t ticks = sender.ElapsedTicks();
  const auto cps = static_cast<std::int64_t>(ticks > 0 ? moved / TicksAsSeconds(ticks) : 0.0);
  NoteSend(door, sender, " at " + std::to_string(cps) + " cps, " + SendResultText(status));
}

}  // namespace

bool SendFile(Door& door, const PString& path) {
  if (door.session.Local || door.port == nullptr) return false;
  zmodem::Sender sender(*door.port, door.platform.clock);
  if (sender.Status() != zmodem::SendStatus::kOk) return false;
  SendWindow& w = door.send_window;
  w.TransferTitle = "DownLoading";
  sender.SetAbortTest([&door] { return EscapePressed(door); });
  sender.SetStatusProc([&door](const FileSendProgress& p, bool starting, bool ending) {
    TransferStatus(door, p, starting, ending);
  });
  sender.SetFile(path);
  w.Sending = true;
  w.EndAfter = SendEnd::kNone;
  zmodem::SendStatus status = zmodem::SendStatus::kNotRun;
  try {
    status = sender.Transmit();
  } catch (...) {
    w.Sending = false;
    NoteSend(door, sender, ", then the run ended");
    throw;
  }
  w.Sending = false;
  NoteSend(door, sender, status);
  if (status == zmodem::SendStatus::kNoFile && sender.FileOpenResult() != zmodem::FileOpen::kOk) {
    ShowNotSent(door, sender.FileName(), sender.FileOpenResult());
    PresentScreen(door);
  }
  const SendEnd end = w.EndAfter;
  w.EndAfter = SendEnd::kNone;
  EndAfterSend(door, end);
  return status == zmodem::SendStatus::kOk;
}

void TransferStatus(Door& door, const FileSendProgress& sender, bool starting, bool ending) {
  if (starting) {
    OpenWindow(door);
  } else if (ending) {
    CloseWindow(door);
  } else {
    UpdateValues(door, sender);
  }
  PresentScreen(door);
}

bool SendAbortKey(Door& door) {
  SendWindow& w = door.send_window;
  Keyboard& keyboard = door.platform.keyboard;
  if (PendingSignalEnd() != SignalEnd::kNone) {
    w.EndAfter = SendEnd::kSignal;
    return true;
  }
  // Ctrl-C is taken here, not by the key read, so that the send still ends for the
  // receiver before the run does.
  if (keyboard.BreakTyped()) {
    w.EndAfter = SendEnd::kBreak;
    return true;
  }
  if (!keyboard.KeyWaiting()) return false;
  const LocalKey key = keyboard.ReadKey();
  if (key.ch == kKeyEsc) return true;
  if (key.ch != 0) return false;
  KeyCode code = KeyCodeFromScan(key.scan);
  if (code == kKeyAltH || code == kKeyAltL) {
    w.EndAfter = code == kKeyAltH ? SendEnd::kHangUp : SendEnd::kLockOut;
    return true;
  }
  if (ActsDuringSend(code, key.shift)) HandleSysopKey(door, code, key.shift);
  return false;
}

}  // namespace tallyon
