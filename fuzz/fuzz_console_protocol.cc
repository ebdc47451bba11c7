// The console protocol from both ends. The first byte chooses the side and how the
// rest is cut (bit 0: the console reading a door's bytes, else the door's hub reading
// a console's bytes; bits 1 to 4: the size of the pieces, 1 to 16; bits 5 to 7: the
// console's terminal or the door's grid).
//
// A door's bytes, whatever they are, reach the console's terminal only as the
// renderer's own sequences and glyphs, never ask for a shell (nobody typed Alt-J),
// keep the cursor on the grid and give only printable texts. A console's bytes,
// whatever they are, never make the door send what a console cannot read: the hub's
// output read by the console's side is never broken, and after the end the console's
// grid is the door's with the door's exit level.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/console_hub.h"
#include "console/local_ansi.h"
#include "console/local_console.h"
#include "console/screen_renderer.h"
#include "program/console_client_state.h"
#include "support/fake_console.h"
#include "support/fakes.h"

namespace {

using tallyon::ConsoleClientState;
using tallyon::DoorEvent;

#define Check(ok) CheckAt(ok, __LINE__)
void CheckAt(bool ok, int line) {
  if (!ok) {
    std::fprintf(stderr, "check failed at line %d\n", line);
    std::abort();
  }
}

// Only what the renderer writes itself: printable UTF-8, CR LF, and CSI sequences of
// digits, ";" and "?" ending in one of its finals.
void CheckTerminalBytes(std::string_view out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b == 0x1B) {
      Check(i + 1 < out.size() && out[i + 1] == '[');
      std::size_t j = i + 2;
      while (j < out.size() && (std::isdigit(static_cast<unsigned char>(out[j])) || out[j] == ';' || out[j] == '?')) ++j;
      Check(j < out.size() && std::string_view("HJmrSChl").find(out[j]) != std::string_view::npos);
      i = j;
    } else if (b < 0x20) {
      Check(b == '\r' || b == '\n');
    } else {
      Check(b != 0x7F);
    }
  }
}

void CheckPrintable(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    Check(b >= 0x20 && b != 0x7F);
    if (b == 0xC2 && i + 1 < text.size()) Check(static_cast<unsigned char>(text[i + 1]) >= 0xA0);  // no C1
  }
}

void ConsoleReadsDoorBytes(std::uint8_t setup, std::size_t piece, std::string_view bytes) {
  ConsoleClientState state((setup & 0x20) != 0 ? ConsoleClientState::Mode::kQuery : ConsoleClientState::Mode::kAttach);
  tallyon::ScreenRenderer renderer;
  const tallyon::TerminalShape shape{10 + (setup >> 6) * 15, (setup & 0x80) != 0 ? 60 : 80, (setup & 0x40) != 0};
  bool over = false;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    std::vector<DoorEvent> events;
    std::string to_door;
    state.FromDoor(bytes.substr(at, piece), events, to_door);
    Check(!over || events.empty());
    for (const DoorEvent& e : events) {
      Check(e.kind != DoorEvent::Kind::kShell);
      if (e.kind == DoorEvent::Kind::kRefused) CheckPrintable(e.text);
      if (e.kind == DoorEvent::Kind::kEnd && e.level) Check(*e.level >= 0 && *e.level <= 255);
    }
    over = state.Over();
    const tallyon::LocalConsole& grid = state.Grid();
    Check(grid.ScreenColumn() >= 1 && grid.ScreenColumn() <= tallyon::LocalConsole::kColumns);
    Check(grid.ScreenRow() >= 1 && grid.ScreenRow() <= grid.Rows());
    std::string out;
    renderer.Render(grid, shape, out);
    CheckTerminalBytes(out);
  }
  std::string out;
  renderer.Leave(out);
  CheckTerminalBytes(out);
}

bool SameGrid(const tallyon::LocalConsole& a, const tallyon::LocalConsole& b) {
  if (a.Rows() != b.Rows()) return false;
  for (int row = 1; row <= a.Rows(); ++row) {
    for (int col = 1; col <= tallyon::LocalConsole::kColumns; ++col) {
      if (!(a.At(col, row) == b.At(col, row))) return false;
    }
  }
  return true;
}

void HubReadsConsoleBytes(std::uint8_t setup, std::size_t piece, std::string_view bytes) {
  tallyon::testing::FakeClock clock;
  tallyon::testing::FakeConsoleDoorway doorway;
  tallyon::ConsoleHub hub(clock);
  hub.ListenOn(doorway.Listener(), [] { return std::string("{\"node\":1}"); });
  tallyon::LocalConsole grid((setup & 0x20) != 0 ? 50 : 25);
  tallyon::LocalAnsi ansi(grid);
  auto peer = doorway.Connect();
  hub.Pump();
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::string_view part = bytes.substr(at, piece);
    peer->from_console.append(part);
    ansi.ShowLocal(part);  // the door's screen changes meanwhile
    clock.AdvanceMillis(static_cast<unsigned char>(part[0]) & 0x1F);
    hub.Present(grid);
    while (hub.KeyWaiting()) (void)hub.ReadKey();
    if ((setup & 0x40) != 0) hub.Bell();
    peer->reading = (setup & 0x80) == 0 || (part[0] & 1) != 0;
  }
  peer->reading = true;
  hub.Finish(42);
  // Whether it attached or asked, one side of the console reads it all unbroken.
  bool attached_read = true;
  for (auto mode : {ConsoleClientState::Mode::kAttach, ConsoleClientState::Mode::kQuery}) {
    ConsoleClientState state(mode);
    std::vector<DoorEvent> events;
    std::string to_door;
    state.FromDoor(peer->to_console, events, to_door);
    bool broken = false, ended = false;
    for (const DoorEvent& e : events) {
      broken = broken || e.kind == DoorEvent::Kind::kBroken;
      Check(e.kind != DoorEvent::Kind::kShell && e.kind != DoorEvent::Kind::kRefused);
      if (e.kind == DoorEvent::Kind::kEnd) {
        ended = true;
        Check(e.level == 42);
      }
    }
    if (mode == ConsoleClientState::Mode::kAttach) {
      attached_read = !broken;
      if (ended) Check(SameGrid(state.Grid(), grid));
    } else {
      Check(attached_read || !broken);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t setup = data[0];
  const std::size_t piece = 1 + ((setup >> 1) & 0x0F);
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((setup & 1) != 0) {
    ConsoleReadsDoorBytes(setup, piece, bytes);
  } else {
    HubReadsConsoleBytes(setup, piece, bytes);
  }
  return 0;
}
