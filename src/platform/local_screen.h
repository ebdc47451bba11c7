// The sysop's terminal as the door sees it: the stream of bytes that reach the local
// screen, the drawing of the grid, and the speaker.
#pragma once

#include <cstddef>
#include <string_view>

namespace tallyon {

class LocalConsole;

class Speaker {
 public:
  virtual ~Speaker() = default;
  // Sounds `hz` for `ms` milliseconds; the time passes either way.
  virtual void Tone(int hz, int ms) = 0;
  virtual void SpeakerOff() = 0;
  // The two-tone beep of a BEL on the screen: 400 Hz for 150 ms, then 300 Hz for
  // 100 ms; the door goes on when it has sounded.
  static constexpr int kBeepMs = 250;
  void Beep() {
    Tone(400, 150);
    Tone(300, 100);
    SpeakerOff();
  }
  // The beep of a BEL that must never hold the door (a caller's keys echoed in chat):
  // a speaker that keeps time plays it while the door goes on, and a beep that comes
  // while one sounds is merged into it, so a flood of BELs costs its bytes, never a
  // queue of tones. One that keeps no time beeps.
  virtual void MergedBeep() { Beep(); }
};

class LocalScreen : public Speaker {
 public:
  // Bytes as they reach the local screen, in order: what the ANSI interpreter is
  // given and what the console writes for the sysop alone.
  virtual void Stream(std::string_view bytes) = 0;
  // The grid's cursor moved without a byte (a local cursor placement): a stream on a
  // terminal follows it with relative moves; everything else ignores it.
  virtual void StreamCursorMove(int columns, int rows) {
    (void)columns;
    (void)rows;
  }
  // Draws what changed in the grid since the last call (full-screen mode only);
  // called once per output operation and before every wait.
  virtual void Present(const LocalConsole& console) = 0;
  // Milliseconds after which a wait should Present again because the last Present
  // could not draw (the terminal was still taking an earlier frame); -1 when all is
  // drawn.
  virtual int RedrawDueMs() const { return -1; }
  // Bytes drawn for the terminal that it has not taken yet.
  virtual std::size_t QueuedBytes() const { return 0; }
  // Returns once everything drawn or streamed so far has been written to the
  // terminal (or the terminal has failed).
  virtual void WaitUntilWritten() {}
  // -D: no full-screen drawing from now on; every byte that reaches the local screen
  // goes to the terminal as it comes. Called before anything is shown.
  virtual void ForceStream() = 0;
  // After ForceStream: true when the stream goes to a terminal, which then takes the
  // bytes of Stream as it is to show them (the door makes them safe); false when it
  // gets the raw bytes (a pipe, a file) or nothing.
  virtual bool StreamIsShown() const { return false; }
  // Rows the sysop's terminal shows (0 without a terminal) and whether it has colour.
  virtual int TerminalRows() const = 0;
  virtual bool Mono() const = 0;
  // Hands the terminal to a child program and takes it back (the sysop's shell).
  virtual void Suspend() = 0;
  virtual void Resume(const LocalConsole& console) = 0;
  // The end: the last screen stays, the terminal gets its modes back. Safe to call
  // more than once.
  virtual void Restore() = 0;
};

}  // namespace tallyon
