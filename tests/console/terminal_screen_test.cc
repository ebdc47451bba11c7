#include "console/terminal_screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "base/cp437.h"
#include "console/local_ansi.h"
#include "console/local_console.h"
#include "platform/model_terminal.h"
#include "platform/port_test_helpers.h"
#include "platform/terminfo.h"
#include "support/host_dir.h"

namespace tallyon::testing {
namespace {

// A pty whose master side is read all the time, so that the renderer never blocks;
// with `slow_chunk`, a slow terminal: at most that many bytes every 2 ms.
class Pty {
 public:
  Pty(int rows, int cols, std::size_t slow_chunk = 0) : slow_chunk_(slow_chunk) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
    reader_ = std::thread([this] { Read(); });
  }
  ~Pty() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return master_ >= 0; }
  int slave() const { return slave_; }
  void Resize(int rows, int cols) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ::ioctl(master_, TIOCSWINSZ, &ws);
  }
  // Everything `screen` has written so far, and forgets it. The screen's writer is
  // waited for; a frame it could not draw then is drawn when `console` is given;
  // then a marker written after it shows where the screen's bytes end.
  std::string Take(LocalScreen& screen, const LocalConsole* console = nullptr) {
    screen.WaitUntilWritten();
    while (console != nullptr && screen.RedrawDueMs() >= 0) {
      screen.Present(*console);
      screen.WaitUntilWritten();
    }
    static constexpr std::string_view kMarker = "\x1b_end of take\x1b\\";
    for (std::size_t done = 0; done < kMarker.size();) {
      const ssize_t n = ::write(slave_, kMarker.data() + done, kMarker.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, std::chrono::milliseconds(kPatientMs),
                      [&] { return data_.find(kMarker) != std::string::npos; });
    const std::size_t end = data_.find(kMarker);
    std::string out = data_.substr(0, end);
    data_.erase(0, end == std::string::npos ? end : end + kMarker.size());
    return out;
  }

 private:
  void Read() {
    char buffer[65536];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      const std::size_t most = slow_chunk_ > 0 ? std::min(slow_chunk_, sizeof buffer) : sizeof buffer;
      const ssize_t n = ::read(master_, buffer, most);
      if (slow_chunk_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      data_.append(buffer, static_cast<std::size_t>(n));
      arrived_.notify_all();
    }
  }

  const std::size_t slow_chunk_;
  int master_ = -1, slave_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string data_;
};

// The ANSI colour a PC colour is shown in.
int AnsiOf(int pc) {
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kAnsi[pc & 7] + (pc & 8);
}

// The terminal's rows 1..rows show the grid from row `top` on.
void ExpectModelShowsGrid(const ModelTerminal& term, const LocalConsole& console, int rows,
                          int cols = 80, int top = 1) {
  int wrong = 0;
  for (int row = 1; row <= rows && wrong < 5; ++row) {
    for (int col = 1; col <= cols && wrong < 5; ++col) {
      const Cell& cell = console.At(col, row + top - 1);
      const ModelCell& seen = term.At(col, row);
      const bool same = seen.ch == Cp437ToUnicode(cell.ch) && seen.pen.fg == AnsiOf(cell.attr & 0x0F) &&
                        seen.pen.bg == AnsiOf((cell.attr >> 4) & 7) &&
                        seen.pen.blink == ((cell.attr & 0x80) != 0);
      if (!same) {
        ++wrong;
        ADD_FAILURE() << "cell " << col << "," << row << ": grid " << int(cell.ch) << "/"
                      << int(cell.attr) << ", terminal U+" << std::hex << int(seen.ch) << " fg "
                      << std::dec << seen.pen.fg << " bg " << seen.pen.bg;
      }
    }
  }
}

class TerminalScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pty.ok()) GTEST_SKIP() << "no pty";
    screen = MakeLocalScreen(pty.slave());
  }
  // Presents and feeds what the renderer wrote to the model.
  std::string PresentAndFeed() {
    screen->Present(console);
    std::string out = pty.Take(*screen, &console);
    EXPECT_TRUE(model.Feed(out)) << model.Error();
    return out;
  }
  void Show(std::string_view text) { ansi.ShowLocal(text); }

  Pty pty{25, 80};
  ModelTerminal model{25, 80};
  LocalConsole console;
  LocalAnsi ansi{console};
  std::unique_ptr<LocalScreen> screen;
};

TEST_F(TerminalScreenTest, DrawsCp437GlyphsAsUtf8InTheirColours) {
  Show("\x1b[1;33;44m\xDA\xC4\xBF\r\n\xB3\x1b[0m x\x1b[5;31mB");
  PresentAndFeed();
  EXPECT_EQ(model.RowText(1, 1, 3), U"┌─┐");
  EXPECT_EQ(model.At(1, 2).ch, U'│');
  EXPECT_EQ(model.At(1, 1).pen, (ModelPen{11, 4}));  // bright yellow on blue
  EXPECT_EQ(model.At(3, 2).pen, (ModelPen{7, 0}));
  EXPECT_EQ(model.At(4, 2).pen, (ModelPen{1, 0, false, true}));  // blink shown as SGR 5
  ExpectModelShowsGrid(model, console, 25);
}

TEST_F(TerminalScreenTest, DrawsOnlyWhatChangedAndNothingWhenNothingDid) {
  Show("hello");
  PresentAndFeed();
  EXPECT_EQ(PresentAndFeed(), "");
  console.MoveCursor(10, 10);
  Show("\xC4");
  const std::string out = PresentAndFeed();
  EXPECT_NE(out.find("\xE2\x94\x80"), std::string::npos);
  EXPECT_LT(out.size(), 40u) << out;
  ExpectModelShowsGrid(model, console, 25);
}

TEST_F(TerminalScreenTest, ScrollingTextScrollsTheTerminal) {
  console.SetWindow(1, 3, 80, 25);
  for (int i = 0; i < 23; ++i) Show("\x1b[1;3" + std::to_string(i % 8) + "mline " + std::to_string(i) + "\r\n");
  PresentAndFeed();
  std::size_t bytes = 0;
  for (int i = 0; i < 40; ++i) {
    Show("\x1b[4" + std::to_string(i % 8) + "mmore " + std::to_string(i) + "\r\n");
    bytes += PresentAndFeed().size();
  }
  EXPECT_LT(bytes / 40, 250u);  // one row drawn per line, not the whole window
  ExpectModelShowsGrid(model, console, 25);
}

TEST_F(TerminalScreenTest, ManyScrollsBetweenPresentsStillEndRight) {
  for (int i = 0; i < 600; ++i) Show("row " + std::to_string(i) + "\r\n");
  PresentAndFeed();
  ExpectModelShowsGrid(model, console, 25);
  console.SetWindow(1, 3, 40, 25);  // a narrow window cannot be scrolled by the terminal
  for (int i = 0; i < 30; ++i) Show("narrow " + std::to_string(i) + "\r\n");
  PresentAndFeed();
  ExpectModelShowsGrid(model, console, 25);
}

TEST_F(TerminalScreenTest, RandomChangesOverManyFramesEndAsTheGrid) {
  std::uint32_t seed = 12345;
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int frame = 0; frame < 30; ++frame) {
    for (int k = 0; k < 40; ++k) {
      const int col = 1 + static_cast<int>(next(80));
      const int row = 1 + static_cast<int>(next(25));
      const auto ch = static_cast<std::uint8_t>(next(4) == 0 ? ' ' : next(256));
      const auto attr = static_cast<std::uint8_t>(next(3) == 0 ? 0x07 : next(256));
      console.SetCell(col, row, Cell{ch, attr});
    }
    if (frame % 7 == 3) Show("\x1b[25;1H\r\n\n");  // scrolls too
    PresentAndFeed();
  }
  ExpectModelShowsGrid(model, console, 25);
}

TEST_F(TerminalScreenTest, CursorFollowsTheGrid) {
  console.MoveCursor(7, 4);
  PresentAndFeed();
  EXPECT_EQ(model.CursorColumn(), 7);
  EXPECT_EQ(model.CursorRow(), 4);
  EXPECT_TRUE(model.CursorVisible());
  console.HideCursor();
  PresentAndFeed();
  EXPECT_FALSE(model.CursorVisible());
  console.ShowCursor();
  console.PlaceCursor(1, 2);
  PresentAndFeed();
  EXPECT_TRUE(model.CursorVisible());
  EXPECT_EQ(model.CursorRow(), 2);
}

TEST_F(TerminalScreenTest, RestoreLeavesTheLastScreenAndATerminalToTypeIn) {
  Show("\x1b[1;37;41mlast screen\x1b[10;1Hrow ten");
  console.HideCursor();
  console.MoveCursor(1, 3);
  PresentAndFeed();
  Show("\x1b[12;1Hunpresented");  // drawn by the final frame of Restore
  screen->Restore();
  EXPECT_TRUE(model.Feed(pty.Take(*screen, &console))) << model.Error();
  EXPECT_EQ(model.RowText(1, 1, 11), U"last screen");
  EXPECT_EQ(model.RowText(12, 1, 11), U"unpresented");
  EXPECT_TRUE(model.CursorVisible());
  EXPECT_EQ(model.CursorRow(), 13);
  EXPECT_EQ(model.CursorColumn(), 1);
  EXPECT_EQ(model.Pen(), (ModelPen{-1, -1}));
  screen->Restore();
  EXPECT_EQ(pty.Take(*screen, &console), "");
  termios t{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &t), 0);
  EXPECT_NE(t.c_lflag & ECHO, 0u);  // the raw mode it found is not left behind
  EXPECT_NE(t.c_lflag & ICANON, 0u);
}

TEST_F(TerminalScreenTest, SuspendHandsOverAndResumeDrawsEverythingAgain) {
  Show("\x1b[32mbefore");
  PresentAndFeed();
  screen->Suspend();
  EXPECT_TRUE(model.Feed(pty.Take(*screen, &console)));
  EXPECT_TRUE(model.CursorVisible());
  EXPECT_EQ(model.CursorRow(), 2);
  EXPECT_TRUE(model.Feed("\r\nshell output\r\n"));
  screen->Resume(console);
  EXPECT_TRUE(model.Feed(pty.Take(*screen, &console))) << model.Error();
  ExpectModelShowsGrid(model, console, 25);
}

TEST_F(TerminalScreenTest, AResizedTerminalIsDrawnAgain) {
  Show("\x1b[33mtext");
  PresentAndFeed();
  pty.Resize(30, 100);
  ::raise(SIGWINCH);  // as the kernel tells the terminal's foreground processes
  ModelTerminal wide(30, 100);
  screen->Present(console);
  EXPECT_TRUE(wide.Feed(pty.Take(*screen, &console))) << wide.Error();
  ExpectModelShowsGrid(wide, console, 25);
}

// A terminal smaller than the grid shows the rows around the cursor's row and the
// columns from the left; what lies beyond is not drawn.
TEST_F(TerminalScreenTest, ASmallTerminalShowsTheRowsAtTheCursor) {
  pty.Resize(20, 60);
  ModelTerminal small(20, 60);
  for (int i = 0; i < 30; ++i) Show(std::to_string(i) + std::string(70, 'x') + "\r\n");
  screen->Present(console);
  EXPECT_TRUE(small.Feed(pty.Take(*screen, &console))) << small.Error();
  ExpectModelShowsGrid(small, console, 20, 60, 6);  // the cursor is on row 25
}

// The view moves only as far as it must to keep the cursor's row on the terminal.
TEST_F(TerminalScreenTest, TheViewFollowsTheCursorAsLittleAsItMust) {
  pty.Resize(24, 80);
  ModelTerminal small(24, 80);
  for (int row = 1; row <= 25; ++row) {
    Show("\x1b[" + std::to_string(row) + ";1Hrow " + std::to_string(row));
  }
  struct {
    int cursor_row;
    int top;  // the grid row at the terminal's top
  } steps[] = {{25, 2}, {10, 2}, {2, 2}, {1, 1}, {24, 1}, {25, 2}};
  for (const auto& step : steps) {
    console.MoveCursor(5, step.cursor_row);
    screen->Present(console);
    std::string out = pty.Take(*screen, &console);
    EXPECT_TRUE(small.Feed(out)) << small.Error();
    ExpectModelShowsGrid(small, console, 24, 80, step.top);
    EXPECT_EQ(small.CursorRow(), step.cursor_row - step.top + 1) << step.cursor_row;
  }
}

// Text scrolling at the bottom of the grid on a terminal one row shorter: the shown
// part of the window is scrolled by the terminal, and every frame shows rows 2 to 25.
TEST_F(TerminalScreenTest, ScrollingOnAShortTerminalScrollsTheShownRows) {
  pty.Resize(24, 80);
  ModelTerminal small(24, 80);
  for (int i = 0; i < 24; ++i) Show("\x1b[3" + std::to_string(i % 8) + "mline " + std::to_string(i) + "\r\n");
  screen->Present(console);
  EXPECT_TRUE(small.Feed(pty.Take(*screen, &console))) << small.Error();
  for (int i = 0; i < 12; ++i) {
    Show("\x1b[4" + std::to_string(i % 8) + "mmore " + std::to_string(i) + "\r\n");
    screen->Present(console);
    const std::string out = pty.Take(*screen, &console);
    EXPECT_TRUE(small.Feed(out)) << small.Error();
    EXPECT_LT(out.size(), 250u) << "a scroll, not a redraw";
    ExpectModelShowsGrid(small, console, 24, 80, 2);
  }
}

// A terminal narrower than the grid shows its first columns; a cursor beyond them
// is parked at the right edge.
TEST_F(TerminalScreenTest, ANarrowTerminalShowsTheLeftColumnsAndParksTheCursor) {
  pty.Resize(25, 40);
  ModelTerminal narrow(25, 40);
  Show(std::string(30, 'a') + std::string(30, 'b') + "c");
  screen->Present(console);
  EXPECT_TRUE(narrow.Feed(pty.Take(*screen, &console))) << narrow.Error();
  ExpectModelShowsGrid(narrow, console, 25, 40);
  EXPECT_EQ(narrow.CursorColumn(), 40);
  EXPECT_EQ(narrow.CursorRow(), 1);
}

// A terminal that takes bytes slowly: the renderer never queues more than one
// screen's worth (every cell with its own place, colour and glyph), draws far less
// than the door wrote, and ends on the grid as it is.
TEST(TerminalScreenSlowTest, ASlowTerminalGetsMergedFramesAndTheLastScreen) {
  Pty slow(25, 80, 256);
  if (!slow.ok()) GTEST_SKIP() << "no pty";
  auto screen = MakeLocalScreen(slow.slave());
  LocalConsole console;
  LocalAnsi ansi(console);
  std::string art;
  for (int line = 0; art.size() < (1u << 20); ++line) {
    art += "\x1b[" + std::to_string(line % 2) + ";3" + std::to_string(line % 8) + ";4" +
           std::to_string((line / 8) % 8) + "m";
    for (int k = 0; k < 79; ++k) art.push_back(static_cast<char>(0xB0 + (line + k) % 4));
    art += "\x1b[0m\r\n";
  }
  constexpr std::size_t kOneScreen = 25 * 80 * 27;
  std::size_t most_queued = 0;
  for (std::size_t at = 0; at < art.size(); at += 4096) {
    ansi.ShowLocal(std::string_view(art).substr(at, 4096));
    screen->Present(console);
    most_queued = std::max(most_queued, screen->QueuedBytes());
  }
  for (int i = 0; i < 1000 && screen->RedrawDueMs() >= 0; ++i) {
    screen->WaitUntilWritten();
    screen->Present(console);
  }
  EXPECT_LT(screen->RedrawDueMs(), 0);
  const std::string out = slow.Take(*screen, &console);
  EXPECT_LE(most_queued, kOneScreen);
  EXPECT_LT(out.size(), art.size() / 4);
  ModelTerminal model(25, 80);
  EXPECT_TRUE(model.Feed(out)) << model.Error();
  ExpectModelShowsGrid(model, console, 25);
  screen->Restore();
}

// Mono shows no colours: a hidden cell (its foreground the background's colour)
// stays blank instead of showing its glyph.
TEST_F(TerminalScreenTest, HiddenTextStaysHiddenInMono) {
  auto mono = MakeLocalScreen(pty.slave(), nullptr, true);
  console.SetCell(1, 1, Cell{'Q', 0x00});
  console.SetCell(2, 1, Cell{'Z', 0x11});
  console.SetCell(3, 1, Cell{'V', 0x07});
  mono->Present(console);
  const std::string out = pty.Take(*mono, &console);
  EXPECT_EQ(out.find('Q'), std::string::npos) << out;
  EXPECT_EQ(out.find('Z'), std::string::npos) << out;
  EXPECT_NE(out.find('V'), std::string::npos) << out;
  mono->Restore();
  pty.Take(*mono, &console);
}

TEST_F(TerminalScreenTest, ToneRingsTheBellOncePerSound) {
  PresentAndFeed();
  console.SetSpeaker(screen.get());
  screen->Tone(400, 1);
  screen->Tone(300, 1);
  screen->SpeakerOff();
  screen->Tone(400, 1);
  screen->SpeakerOff();
  EXPECT_TRUE(model.Feed(pty.Take(*screen, &console)));
  EXPECT_EQ(model.Bells(), 2);
}

// What changed on the grid reaches the terminal before the bell that goes with it,
// and a sweep of many tones is one bell.
TEST_F(TerminalScreenTest, ToneDrawsThePendingScreenBeforeTheBell) {
  PresentAndFeed();
  console.MoveCursor(5, 3);
  Show("marked");
  for (int hz = 2000; hz <= 2100; ++hz) screen->Tone(hz, 0);
  screen->SpeakerOff();
  const std::string out = pty.Take(*screen, &console);
  const std::size_t text = out.find("marked");
  const std::size_t bell = out.find('\a');
  ASSERT_NE(text, std::string::npos) << out;
  ASSERT_NE(bell, std::string::npos);
  EXPECT_LT(text, bell);
  EXPECT_TRUE(model.Feed(out)) << model.Error();
  EXPECT_EQ(model.Bells(), 1);
  ExpectModelShowsGrid(model, console, 25);
}

// -D: the terminal takes the stream as the door made it to be shown, and the speaker
// rings its bell.
TEST_F(TerminalScreenTest, ForcedStreamWritesTheShownBytesAndRingsTheBell) {
  screen->ForceStream();
  EXPECT_TRUE(screen->StreamIsShown());
  screen->Stream("\xE2\x94\x80\x1b[0;91;40mA\r\n");
  Show("ignored by the stream");
  screen->Present(console);
  EXPECT_EQ(pty.Take(*screen, &console), "\xE2\x94\x80\x1b[0;91;40mA\r\n");
  screen->Beep();
  EXPECT_EQ(pty.Take(*screen, &console), "\a");
  screen->Stream("x");
  screen->Restore();
  // The stream ended inside a line: the sysop's shell gets a line of its own.
  EXPECT_EQ(pty.Take(*screen, &console), "x\x1b[0m\r\n");
  EXPECT_GT(screen->TerminalRows(), 0);
}

TEST_F(TerminalScreenTest, ForcedStreamFollowsCursorPlacements) {
  screen->ForceStream();
  screen->Stream("ab");
  screen->StreamCursorMove(-3, -2);
  screen->StreamCursorMove(5, 1);
  screen->StreamCursorMove(0, 0);
  screen->Present(console);
  EXPECT_EQ(pty.Take(*screen, &console), "ab\x1b[2A\x1b[3D\x1b[1B\x1b[5C");
  screen->Restore();
}

TEST_F(TerminalScreenTest, MonoTerminalsGetNoColours) {
  auto mono = MakeLocalScreen(pty.slave(), nullptr, true);
  EXPECT_TRUE(mono->Mono());
  Show("\x1b[1;33;44mA\x1b[0;30;47mB");
  mono->Present(console);
  const std::string out = pty.Take(*mono, &console);
  for (const char* colour : {";93", ";44", ";30", ";47", ";37", ";40"}) {
    EXPECT_EQ(out.find(colour), std::string::npos) << colour;
  }
  EXPECT_NE(out.find("\x1b[0;1mA"), std::string::npos);
  EXPECT_NE(out.find("\x1b[0;7mB"), std::string::npos);
  mono->Restore();
  pty.Take(*mono, &console);
}

TEST(TerminalScreenStreamTest, APipeGetsTheRawBytesInOrder) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto screen = MakeLocalScreen(fds[1]);
  LocalConsole console;
  EXPECT_EQ(screen->TerminalRows(), 0);
  screen->Stream("\x1b[1;31mred\xC4");
  screen->Present(console);
  screen->Stream("\r\n\a");
  screen->Tone(400, 1);
  screen->Restore();
  screen->Restore();
  ::close(fds[1]);
  std::string got;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  EXPECT_EQ(got, "\x1b[1;31mred\xC4\r\n\a");
}

TEST(TerminalScreenStreamTest, HeadlessDropsEverything) {
  auto screen = MakeLocalScreen(-1);
  LocalConsole console;
  screen->Stream("abc");
  screen->Present(console);
  screen->Suspend();
  screen->Resume(console);
  screen->Restore();
  EXPECT_EQ(screen->TerminalRows(), 0);
  EXPECT_FALSE(screen->Mono());
}

TEST(Cp437Test, GlyphsInUnicodeAndUtf8) {
  const std::pair<std::uint8_t, char32_t> glyphs[] = {
      {0xC4, U'─'}, {0xB3, U'│'}, {0xDA, U'┌'}, {0xBF, U'┐'}, {0xDB, U'█'}, {0x01, U'☺'},
      {0x7F, U'⌂'}, {0x80, U'Ç'}, {0xE1, U'ß'}, {0xFF, U'\u00A0'}, {'A', U'A'}, {0x00, U' '}};
  for (auto [b, u] : glyphs) EXPECT_EQ(Cp437ToUnicode(b), u) << int(b);
  EXPECT_EQ(Cp437Utf8(0xC4), "\xE2\x94\x80");
  EXPECT_EQ(Cp437Utf8(0x80), "\xC3\x87");
  EXPECT_EQ(Cp437Utf8('z'), "z");
  std::string out;
  AppendCp437AsUtf8(std::string("\x1b[0m\t\x0c\x08\x00\x02", 10), out);
  EXPECT_EQ(out, std::string("\x1b[0m\t\x0c\x08\x00\xE2\x98\xBB", 12));
}

std::string LegacyEntry(int numbers, int colours) {
  std::string e;
  auto put16 = [&e](int v) {
    e.push_back(static_cast<char>(v & 0xFF));
    e.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  put16(0432);
  put16(6);  // "name|\0"
  put16(3);  // bools: odd, so the numbers start after a pad byte
  put16(numbers);
  put16(0);
  put16(0);
  e += std::string("name|\0", 6);
  e += std::string(3, '\1');
  e.push_back('\0');
  for (int i = 0; i < numbers; ++i) put16(i == 13 ? colours : -1);
  return e;
}

TEST(TerminfoTest, ReadsTheColourCount) {
  EXPECT_EQ(TerminfoColoursFromEntry(LegacyEntry(15, 8)), 8);
  EXPECT_EQ(TerminfoColoursFromEntry(LegacyEntry(15, -1)), 0);
  EXPECT_EQ(TerminfoColoursFromEntry(LegacyEntry(5, 8)), 0);  // no such number at all
  EXPECT_EQ(TerminfoColoursFromEntry(LegacyEntry(15, 8).substr(0, 30)), std::nullopt);
  EXPECT_EQ(TerminfoColoursFromEntry("junk"), std::nullopt);
  // The 32-bit number format.
  std::string e = LegacyEntry(0, 0);
  e[0] = static_cast<char>(01036 & 0xFF);
  e[1] = static_cast<char>(01036 >> 8);
  e[6] = 14;
  for (int i = 0; i < 14; ++i) {
    const int v = i == 13 ? 0x1000000 : -1;
    for (int k = 0; k < 4; ++k) e.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
  }
  EXPECT_EQ(TerminfoColoursFromEntry(e), 0x1000000);
  EXPECT_TRUE(TerminalIsMono({.term = "dumb"}));
  EXPECT_TRUE(TerminalIsMono({.term = ""}));
  EXPECT_FALSE(TerminalIsMono({.term = "no-such-terminal-anywhere"}));
  if (TerminfoColours({.term = "xterm"})) {
    EXPECT_FALSE(TerminalIsMono({.term = "xterm"}));
  }
  if (TerminfoColours({.term = "vt100"})) {
    EXPECT_TRUE(TerminalIsMono({.term = "vt100"}));
  }
}

// The entry is looked for where the names say: TERMINFO, ~/.terminfo, TERMINFO_DIRS.
TEST(TerminfoTest, EntriesAreFoundWhereTheEnvironmentSays) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() + "a/t");
  std::filesystem::create_directories(dir.path() + "home/.terminfo/t");
  std::filesystem::create_directories(dir.path() + "list/t");
  dir.WriteFile("a/t/tallyon-eight", LegacyEntry(15, 8));
  dir.WriteFile("home/.terminfo/t/tallyon-two", LegacyEntry(15, 2));
  dir.WriteFile("list/t/tallyon-listed", LegacyEntry(15, 256));
  const TerminalNames names{.term = "", .terminfo = dir.path() + "a", .home = dir.path() + "home",
                            .terminfo_dirs = dir.path() + "list"};
  struct Case {
    const char* term;
    std::optional<int> colours;
  };
  const Case cases[] = {{"tallyon-eight", 8}, {"tallyon-two", 2}, {"tallyon-listed", 256}, {"tallyon-none", std::nullopt}};
  for (const Case& c : cases) {
    TerminalNames named = names;
    named.term = c.term;
    EXPECT_EQ(TerminfoColours(named), c.colours) << c.term;
  }
  TerminalNames two = names;
  two.term = "tallyon-two";
  EXPECT_TRUE(TerminalIsMono(two));
  two.home.clear();
  EXPECT_FALSE(TerminalIsMono(two));  // not found: a colour terminal
}

}  // namespace
}  // namespace tallyon::testing
