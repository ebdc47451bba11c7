// The sysop's screen on a POSIX descriptor.
//
// On a terminal the grid is drawn full-screen by a ScreenRenderer, one frame per
// Present, handed to a frame writer; the terminal's modes and size come from its
// TerminalDevice. The alternate screen is not used: at the end the door's last screen
// stays standing.
//
// With -D on a terminal, the stream the door makes for it (console/shown_stream.h) is
// written as it comes. On a descriptor that is no terminal the raw bytes that reach
// the local screen go out as they are. Without a descriptor everything is dropped.
#include "console/terminal_screen.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/cp437.h"
#include "console/local_console.h"
#include "console/screen_renderer.h"
#include "platform/clock.h"
#include "platform/frame_writer.h"
#include "platform/signals.h"
#include "platform/terminal_device.h"

namespace tallyon {
namespace {

enum class Mode { kFullScreen, kStreamGlyphs, kStreamRaw, kHeadless };

constexpr std::size_t kStreamFlushAt = 64 * 1024;
// Frames closer together than this are written to the terminal together.
constexpr std::chrono::milliseconds kFrameInterval{10};

// A stream on a terminal (-D) waits for the terminal once this much is queued.
constexpr std::size_t kStreamBacklog = 256 * 1024;

class PosixLocalScreen final : public LocalScreen {
 public:
  PosixLocalScreen(int fd, Mode mode, Clock& clock, bool mono)
      : fd_(fd), mode_(mode), clock_(clock), device_(fd, mono) {
    if (device_.IsTty()) writer_ = std::make_unique<FrameWriter>(fd_, kFrameInterval);
  }
  ~PosixLocalScreen() override {
    last_console_ = nullptr;  // the grid may be gone by now
    Restore();
  }

  void Stream(std::string_view bytes) override {
    switch (mode_) {
      case Mode::kStreamRaw:
        out_.append(bytes);
        break;
      case Mode::kStreamGlyphs:
        out_.append(bytes);  // made to be shown by the door
        break;
      case Mode::kFullScreen:
      case Mode::kHeadless:
        return;
    }
    if (!bytes.empty()) stream_at_line_start_ = bytes.back() == '\n';
    if (out_.size() >= kStreamFlushAt) Flush();
  }

  void StreamCursorMove(int columns, int rows) override {
    if (mode_ != Mode::kStreamGlyphs || !device_.IsTty()) return;
    auto move = [this](int n, char up, char down) {
      if (n != 0) out_ += "\x1b[" + std::to_string(n < 0 ? -n : n) + (n < 0 ? up : down);
    };
    move(rows, 'A', 'B');
    move(columns, 'D', 'C');
  }

  void Present(const LocalConsole& console) override {
    if (mode_ != Mode::kFullScreen) {
      Flush();
      return;
    }
    if (restored_ || suspended_) return;
    last_console_ = &console;
    // While the terminal still takes the last frame, nothing is queued behind it:
    // the next frame is the difference between what it will show and the grid then,
    // so that a slow terminal costs at most one screen's worth, however much the
    // door writes.
    if (writer_ != nullptr && writer_->Busy()) {
      owed_ = true;
      return;
    }
    owed_ = false;
    Render(console);
    Flush();
  }

  std::size_t QueuedBytes() const override {
    return out_.size() + (writer_ != nullptr ? writer_->Pending() : 0);
  }

  void WaitUntilWritten() override { FlushAndWait(); }

  int RedrawDueMs() const override {
    return owed_ && !restored_ && !suspended_ ? static_cast<int>(kFrameInterval.count()) : -1;
  }

  void ForceStream() override {
    if (mode_ == Mode::kFullScreen) mode_ = Mode::kStreamGlyphs;
  }
  bool StreamIsShown() const override { return mode_ == Mode::kStreamGlyphs; }

  int TerminalRows() const override { return device_.Rows(); }

  bool Mono() const override { return device_.Mono(); }

  // One bell when the speaker turns on, however many tones follow before it is
  // turned off (a sweep is one sound); the tone's time passes in poll().
  void Tone(int /*hz*/, int ms) override {
    if (!sounding_) RingBell();
    sounding_ = true;
    clock_.Delay(ms);
  }

  // The bell at once; the beep's time is kept by whoever merges beeps.
  void MergedBeep() override { RingBell(); }

  void SpeakerOff() override { sounding_ = false; }

  void Suspend() override {
    if (suspended_ || restored_) return;
    Leave();
    if (writer_ != nullptr) writer_->Stop();  // no thread of ours while a child runs
    device_.KeepDoorModes();
    device_.ApplyStartModes();
    suspended_ = true;
  }

  void Resume(const LocalConsole& console) override {
    if (!suspended_) return;
    suspended_ = false;
    device_.PutBackDoorModes();
    renderer_.Forget();  // clear the terminal and draw everything again
    Present(console);
  }

  void Restore() override {
    if (restored_) return;
    if (!suspended_) Leave();
    if (writer_ != nullptr) writer_->Stop();
    device_.ApplyStartModes();
    restored_ = true;
  }

 private:
  // The bell of a terminal, after what the sysop should see with it; a raw stream
  // already carries the BEL of a text.
  void RingBell() {
    if ((mode_ != Mode::kFullScreen && mode_ != Mode::kStreamGlyphs) || restored_ || suspended_) return;
    if (mode_ == Mode::kFullScreen && last_console_ != nullptr) Render(*last_console_);
    out_.push_back('\a');
    Flush();
  }

  // ---- full-screen drawing ----

  void Render(const LocalConsole& c) {
    TerminalShape shape;
    device_.Size(shape.rows, shape.columns, clock_.Millis());
    shape.mono = device_.Mono();
    renderer_.Render(c, shape, out_);
  }

  // The terminal as the sysop's shell expects it: colours reset, cursor shown below
  // the door's last screen.
  void Leave() {
    if (writer_ != nullptr) writer_->Drain();  // at most one frame
    if (mode_ == Mode::kFullScreen && last_console_ != nullptr) Render(*last_console_);
    if (mode_ == Mode::kFullScreen) {
      renderer_.Leave(out_);
    } else if (mode_ == Mode::kStreamGlyphs && device_.IsTty()) {
      out_ += "\x1b[0m";
      if (!stream_at_line_start_) out_ += "\r\n";  // the shell's prompt on a line of its own
      stream_at_line_start_ = true;
    }
    FlushAndWait();
  }

  // ---- output ----

  // Hands what was drawn or streamed to the terminal: on a terminal through the
  // frame writer, else written at once.
  void Flush() {
    if (out_.empty()) return;
    if (fd_ < 0 || dead_) {
      out_.clear();
      return;
    }
    if (writer_ != nullptr) {
      writer_->Submit(out_);
      // A stream cannot be merged: it waits for a terminal that is far behind.
      if (mode_ != Mode::kFullScreen && writer_->Pending() >= kStreamBacklog) writer_->Drain();
    } else if (!WriteAll(fd_, out_)) {
      dead_ = true;  // the output is gone; drop what the door shows from now on
    }
    out_.clear();
  }

  // Flushes and waits until the terminal has everything.
  void FlushAndWait() {
    Flush();
    if (writer_ != nullptr) writer_->Drain();
  }

  int fd_;
  Mode mode_;
  Clock& clock_;
  bool stream_at_line_start_ = true;
  std::unique_ptr<FrameWriter> writer_;  // on a terminal
  bool dead_ = false;
  bool restored_ = false;
  bool suspended_ = false;
  bool sounding_ = false;
  std::string out_;

  // Full-screen state: what the terminal shows, and its size.
  TerminalDevice device_;
  ScreenRenderer renderer_;
  bool owed_ = false;                 // a Present found the terminal busy
  // The grid of the last Present, drawn once more when the door leaves the terminal.
  const LocalConsole* last_console_ = nullptr;
};

}  // namespace

std::unique_ptr<LocalScreen> MakeLocalScreen(int fd, Clock* clock, bool mono) {
  static SystemClock system_clock;
  Clock& time = clock != nullptr ? *clock : system_clock;
  if (fd < 0) return std::make_unique<PosixLocalScreen>(fd, Mode::kHeadless, time, mono);
  if (::isatty(fd) == 1) {
    WatchTerminalSize();
    return std::make_unique<PosixLocalScreen>(fd, Mode::kFullScreen, time, mono);
  }
  return std::make_unique<PosixLocalScreen>(fd, Mode::kStreamRaw, time, mono);
}

}  // namespace tallyon
