#include "output/display_files.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include "console/door_screen.h"
#include "platform/regular_file.h"
#include "output/output_engine.h"
#include "session/door_core.h"
#include "session/session_watch.h"

namespace tallyon {
namespace {

constexpr int kOpenAttempts = 101;
constexpr std::size_t kBlockSize = 16384;
// The file goes out in batches of this many bytes: one hand-over to the caller's line
// and one to the local screen each, after which the caller and the signals are
// looked at; the line and the local screen are pushed once per kPushEvery.
constexpr std::size_t kBatch = 32768;
constexpr std::size_t kPushEvery = 32768;
constexpr std::uint8_t kCtrlZ = 0x1A;
constexpr char kBel = 7;

// A file read in large blocks and handed out in runs of characters, with one
// character of look-ahead. A read error counts as the end of the file.
class BlockReader {
 public:
  explicit BlockReader(RecordFile& file) : file_(file), block_(kBlockSize) {}

  // The next character, -1 at the end.
  int Peek() {
    if (pos_ == size_ && !Fill()) return -1;
    return block_[pos_];
  }
  void Skip() {
    if (Peek() >= 0) ++pos_;
  }
  // The next character, whatever it is (with the LF right after it when it is a CR),
  // and those after it up to (not including) the next CR, LF or Ctrl-Z, the end of
  // the block read, or `max` characters.
  std::string_view TakeRun(std::size_t max) {
    if (Peek() < 0) return {};
    const std::size_t start = pos_++;
    const std::size_t stop = std::min(end_of_text_, start + max);
    if (block_[start] == '\r' && pos_ < stop && block_[pos_] == '\n') ++pos_;
    if (pos_ < stop) pos_ = FirstLineByte(pos_, stop);
    return {reinterpret_cast<const char*>(block_.data()) + start, pos_ - start};
  }

 private:
  bool Fill() {
    if (ended_) return false;
    long n = file_.ReadRecord(std::span<std::uint8_t>(block_), index_++);
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    if (static_cast<std::size_t>(n) < block_.size()) ended_ = true;
    size_ = static_cast<std::size_t>(n);
    pos_ = 0;
    // Runs stop at a Ctrl-Z: the file ends there.
    const void* ctrl_z = std::memchr(block_.data(), kCtrlZ, size_);
    end_of_text_ = ctrl_z == nullptr ? size_ : static_cast<std::size_t>(static_cast<const std::uint8_t*>(ctrl_z) - block_.data());
    return true;
  }

  // The first CR or LF in [from, stop), else stop.
  std::size_t FirstLineByte(std::size_t from, std::size_t stop) const {
    const std::uint8_t* begin = block_.data() + from;
    const void* cr = std::memchr(begin, '\r', stop - from);
    std::size_t end = cr == nullptr ? stop : static_cast<std::size_t>(static_cast<const std::uint8_t*>(cr) - block_.data());
    const void* lf = std::memchr(begin, '\n', end - from);
    return lf == nullptr ? end : static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - block_.data());
  }

  RecordFile& file_;
  std::vector<std::uint8_t> block_;
  std::size_t pos_ = 0, size_ = 0, index_ = 0;
  std::size_t end_of_text_ = 0;  // the first Ctrl-Z of the block, else its size
  bool ended_ = false;
};

bool CarrierGone(DoorCore& door) {
  return !door.session.Local && door.session.CarrierCheck && door.port != nullptr &&
         door.port->IsOpen() && !door.port->CarrierPresent();
}

// Sends what is queued for the caller and draws the local screen.
void Push(DoorCore& door) {
  if (!door.session.Local && door.port != nullptr) door.port->Pump();
  PresentScreen(door);
}

// The bytes of a display file on their way out: runs of the file and the door's line
// ends are gathered into batches, each handed whole to the caller's line and to the
// local screen; the watch on the caller (signals, carrier) and the pushes come once
// per batch, not once per character.
class FileSender {
 public:
  // A batch below kBatch takes one more run of at most kBatch before it goes out.
  explicit FileSender(DoorCore& door) : door_(door) { batch_.reserve(2 * kBatch); }

  // False when the caller is gone (the display ends without a message).
  bool CallerStillThere() {
    if (!delivered_) return true;
    delivered_ = false;
    CheckSignalEnd(door_);
    return !CarrierGone(door_);
  }
  // A BEL ends a batch: the caller has it, the local screen beeps, and the bytes
  // after it go out once the beep has sounded.
  void Send(std::string_view run) {
    for (std::size_t bel = run.find(kBel); bel != std::string_view::npos; bel = run.find(kBel)) {
      batch_.append(run.substr(0, bel + 1));
      run.remove_prefix(bel + 1);
      Deliver();
    }
    batch_.append(run);
    if (batch_.size() >= kBatch) Deliver();
  }
  // The door's own line end, as DoorNewLine sends it, with its carrier check.
  void LineEnd() {
    if (!CallerStillThere()) CarrierLost(door_);
    Send("\r\n");
  }
  // Before a prompt or at the end: everything out and drawn.
  void Flush() {
    Deliver();
    Push(door_);
    unpushed_ = 0;
  }

 private:
  void Deliver() {
    if (batch_.empty()) return;
    if (!door_.session.Local) {
      SendBytesToCaller(door_, batch_);
      // Out on the line before the beep's time passes.
      if (batch_.back() == kBel && door_.port != nullptr) door_.port->Pump();
    }
    ShowLocal(door_, batch_);
    unpushed_ += batch_.size();
    batch_.clear();
    delivered_ = true;
    if (unpushed_ >= kPushEvery) {
      Push(door_);
      unpushed_ = 0;
    }
  }

  DoorCore& door_;
  std::string batch_;
  std::size_t unpushed_ = 0;
  bool delivered_ = true;  // look at the caller before the first byte
};

// True when the caller answered to go on; the prompt stays, to be written over.
bool MorePrompt(DoorCore& door) {
  SaveCursor(door);
  DoorWrite(door, "More [Y/n] >");
  const std::uint8_t k = door.key_wait != nullptr ? door.key_wait->ReadKey() : 0;
  if (k == 'N' || k == 'n') {
    DoorNewLine(door);
    return false;
  }
  RestoreCursor(door);
  return true;
}

void SendIfExists(DoorCore& door, const std::string& name, bool paging, bool* sent) {
  if (*sent) return;
  // A FIFO, a device or a directory in the file's place counts as missing, and is named.
  const std::string resolved = ResolveHostPath(name);
  const FileProblem there = StatRegularFile(resolved);
  if (there.kind != FileProblem::Kind::kNone) {
    if (!there.Missing()) {
      door.platform.log("display file " + resolved + ": " + Describe(there) + "; not shown");
    }
    return;
  }
  *sent = true;
  SendTextFile(door, name, paging);
}

}  // namespace

void ShowDisplayFile(DoorCore& door, const std::string& base_name, bool paging) {
  bool sent = false;
  SendIfExists(door, base_name, paging, &sent);
  if (door.session.Ansi) SendIfExists(door, base_name + ".ANS", paging, &sent);
  SendIfExists(door, base_name + ".ASC", paging, &sent);
}

bool OpenWithRetry(const SessionState& state, Clock& clock, RecordFile& file,
                   const std::string& name) {
  return OpenRecordFile(state, clock, file, name, kOpenAttempts);
}

void SendTextFile(DoorCore& door, const std::string& name, bool paging) {
  SetShareMode(door, true, true);  // deny none: other nodes may use the file meanwhile
  RecordFile file;
  if (!OpenWithRetry(door, door.platform.clock, file, name)) {
    if (file.problem().kind != FileProblem::Kind::kSignalled) {
      door.platform.log("display file " + ResolveHostPath(name) + ": " +
                        Describe(file.problem()) + "; not shown");
    }
    return;
  }
  BlockReader in(file);
  FileSender out(door);
  // The page is counted in 8 bits and compared as a 16-bit word, so a page length of
  // 0 (or above 256) never prompts and 1 prompts after every line.
  const std::uint16_t page_end = static_cast<std::uint16_t>(door.user.PageLength() - 1);
  std::uint8_t lines = 0;
  bool after_cr = false;  // the last byte sent was a CR of the file (its LF may follow)
  for (;;) {
    int c = in.Peek();
    if (c < 0 || c == kCtrlZ || !out.CallerStillThere()) break;
    std::string_view run = in.TakeRun(kBatch);
    // A line end right after another is sent as it stands; a lone LF (a file made
    // on Linux) as the CR LF it stands for.
    if (run.front() == '\n' && !after_cr) out.Send("\r");
    out.Send(run);
    after_cr = run.back() == '\r';
    int next = in.Peek();
    const bool lone_lf = next == '\n' && !after_cr;
    if (next != '\r' && !lone_lf && next != kCtrlZ && next >= 0) continue;
    // A line end: CR and one LF after it, or a lone LF, become the door's own line end.
    if (next == '\r') {
      in.Skip();
      if (in.Peek() == '\n') in.Skip();
    } else if (lone_lf) {
      in.Skip();
    }
    after_cr = false;
    out.LineEnd();
    ++lines;
    if (paging && lines >= page_end) {
      out.Flush();
      if (!MorePrompt(door)) {
        file.Close();
        if (door.key_wait != nullptr) door.key_wait->DrainInput();
        return;
      }
      lines = 0;
    }
  }
  file.Close();
  out.Flush();
}

void SaveCursor(DoorCore& door) { DoorWrite(door, "\x1b[s"); }

void RestoreCursor(DoorCore& door) { DoorWrite(door, "\x1b[u"); }

}  // namespace tallyon
