// The local screen as the door sees it when consoles may attach: the door's own
// screen (its terminal, a stream, or nothing) and every attached console, drawn from
// the same grid. The stream and the terminal's modes are the door's own screen's; the
// consoles always draw the grid.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "platform/local_screen.h"

namespace tallyon {

class ConsoleHub;

class SharedScreen final : public LocalScreen {
 public:
  SharedScreen(LocalScreen& own, ConsoleHub& hub, Clock& clock) : own_(own), hub_(hub), clock_(clock) {}

  void Stream(std::string_view bytes) override { own_.Stream(bytes); }
  void StreamCursorMove(int columns, int rows) override { own_.StreamCursorMove(columns, rows); }
  void Present(const LocalConsole& console) override;
  int RedrawDueMs() const override;
  std::size_t QueuedBytes() const override { return own_.QueuedBytes(); }
  void WaitUntilWritten() override { own_.WaitUntilWritten(); }
  void ForceStream() override { own_.ForceStream(); }
  bool StreamIsShown() const override { return own_.StreamIsShown(); }
  int TerminalRows() const override { return own_.TerminalRows(); }
  bool Mono() const override { return own_.Mono(); }
  void Tone(int hz, int ms) override;
  void SpeakerOff() override;
  // One merged beep at a time, never queued: the bell rings when none sounds, and the
  // beep then sounds for its time while the door goes on; a merged beep within that
  // time is part of it.
  void MergedBeep() override;
  // A shell that runs on a console leaves the door's own terminal alone.
  void Suspend() override;
  void Resume(const LocalConsole& console) override;
  void Restore() override { own_.Restore(); }

 private:
  LocalScreen& own_;
  ConsoleHub& hub_;
  Clock& clock_;
  bool sounding_ = false;
  bool beeping_ = false;
  std::int64_t beep_start_ = 0;  // the clock's milliseconds
  bool own_suspended_ = false;
};

}  // namespace tallyon
