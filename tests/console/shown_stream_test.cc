#include "console/shown_stream.h"

#include <gtest/gtest.h>

#include "console/console_hub.h"
#include "console/local_ansi.h"
#include "console/local_console.h"
#include "console/shared_screen.h"
#include "support/fakes.h"

namespace tallyon::testing {
namespace {

// Host and caller bytes on a -D terminal: what the interpreter shows, never a control
// sequence of the data itself.
TEST(ShownStreamTest, DataBytesReachTheTerminalAsTheFullScreenShowsThem) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
    std::string then = "";  // a second text after the first
  } cases[] = {
      {"an OSC that would set the title", "\x1b]0;owned\a name", "]0;owned name"},
      {"plain text and line ends", "ab\r\ncd\b", "ab\r\ncd\b"},
      {"CP437 glyphs and control characters", "\xC4\x01\t\x7F", "\xE2\x94\x80\xE2\x98\xBA\xE2\x97\x8B\xE2\x8C\x82"},
      {"a colour, as the attribute it leaves", "\x1b[1;33;44mA", "\x1b[0;93;44mA"},
      {"a colour the PC does not have", "\x1b[38;5;196mX", "\x1b[0;37;40;5mX"},
      {"a cursor move, from the values used", "\x1b[0A\x1b[;7H", "\x1b[1A\x1b[1;7H"},
      {"erases that do something, and one that does not", "\x1b[K\x1b[1J\x1b[5K", "\x1b[2K\x1b[1J"},
      {"save and restore", "\x1b[s\x1b[u", "\x1b[s\x1b[u"},
      {"modes do nothing", "\x1b[?7l\x1b[=3h", ""},
      {"an unknown final shows its bytes", "\x1b[5X", "[5X"},
      {"ESC and a letter shows the letter", "\x1bQ", "Q"},
      {"two semicolons", "\x1b[1;;2H", "[1;;2H"},
      {"FF clears", "a\x0c" "b", "a\x1b[2J\x1b[Hb"},
      {"a BEL is the speaker's", "\a", ""},
      {"an unknown final with FF and BEL", "\x1b[\x0c\a1Z", "[\x1b[2J\x1b[H1Z"},
      {"a sequence split over two texts", "\x1b[3", "\x1b[0;33;40m", "3m"},
  };
  for (const Case& c : cases) {
    LocalConsole console;
    LocalAnsi ansi(console);
    ShownStream shown;
    ansi.SetEcho(&shown);
    ansi.ShowLocal(c.in);
    ansi.ShowLocal(c.then);
    EXPECT_EQ(shown.Take(), c.out) << c.name;
  }
}

TEST(ShownStreamTest, ByteByByteIsTheSameAsAllAtOnce) {
  const std::string text = "\x1b[1;31mred\x1b[0m \x1b]2;t\a\xB0\x1b[2;5Hx\x1b[7m\x1b[Kz\r\n";
  LocalConsole a_console, b_console;
  LocalAnsi a(a_console), b(b_console);
  ShownStream a_shown, b_shown;
  a.SetEcho(&a_shown);
  b.SetEcho(&b_shown);
  a.ShowLocal(text);
  for (char c : text) b.ShowLocalChar(static_cast<std::uint8_t>(c));
  EXPECT_EQ(a_shown.Take(), b_shown.Take());
}

// Merged beeps are one at a time: one while a beep sounds is part of it, and none
// waits. A full beep takes its time every time.
TEST(SharedScreenTest, MergedBeepsAreOneAtATimeAndNeverWaitFullBeepsTakeTheirTime) {
  FakeScreen own;
  FakeClock clock;
  ConsoleHub hub(clock);
  SharedScreen screen(own, hub, clock);
  for (int i = 0; i < 2000; ++i) screen.MergedBeep();
  EXPECT_EQ(clock.delayed_ms, 0);
  EXPECT_EQ(own.merged_beeps, 1);
  clock.AdvanceMillis(100);
  screen.MergedBeep();
  EXPECT_EQ(own.merged_beeps, 1);
  clock.AdvanceMillis(300);
  screen.MergedBeep();
  EXPECT_EQ(own.merged_beeps, 2);

  own.tone_clock = &clock;
  for (int i = 0; i < 3; ++i) screen.Beep();
  EXPECT_EQ(clock.delayed_ms, 3 * Speaker::kBeepMs);
  EXPECT_EQ(own.tones.size(), 6u);
  EXPECT_EQ(own.merged_beeps, 2);
}

}  // namespace
}  // namespace tallyon::testing
