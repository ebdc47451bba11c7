// What the sysop's terminal gets from the caller's and the host's bytes: a display
// file's BELs take their time, a caller's flood of BELs in chat costs no tone queue,
// and with -D no control sequence of the data reaches the terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "base/text_helpers.h"
#include "support/door_process.h"
#include "support/host_dir.h"
#include "support/tmux_pane.h"

namespace tallyon::testing {
namespace {

const std::string kDoor = TALLYON_BINARY;
constexpr char kPausePrompt[] = "Enter to continue";

// A door at its pause on a pty line, its chat's files as given.
struct ChatHost {
  explicit ChatHost(const std::string& chat_start) {
    WriteDisplayHost(dir, 1, RemoteCaller());
    dir.WriteFile("CHATSTART", chat_start);
    dir.WriteFile("CHATEND", "[end]");
  }
  DoorOptions Options() const {
    DoorOptions options;
    options.args = {"-N1"};
    options.host_dir = dir.path();
    options.line = DoorOptions::Line::kPty;
    options.close_keys = false;
    return options;
  }
  TempDir dir;
};

// The BELs of a display file each take their beep's time before the text after them
// goes out: that text cannot come sooner than eight beeps after chat was asked for
// (a busy machine only makes it later).
TEST(BellsTest, EightBelsInADisplayFileTakeTheirTimeBeforeTheTextAfterThem) {
  ChatHost host("[start]" + std::string(8, '\a') + "[after]");
  DoorProcess door(host.Options());
  ASSERT_TRUE(door.WaitForCaller(kPausePrompt));
  const auto asked = std::chrono::steady_clock::now();
  door.SendKeys("\x1b" "c");
  ASSERT_TRUE(door.WaitForCaller("[after]"));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - asked);
  EXPECT_GE(waited.count(), 8 * 250);
  EXPECT_NE(door.CallerBytes().find("[start]" + std::string(8, '\a') + "[after]"), std::string::npos);
  door.SendKeys("\x1b");
  ASSERT_TRUE(door.WaitForCaller("[end]"));
  door.SendCaller("\r");
  EXPECT_EQ(door.Wait(), 0);
}

TEST(BellsTest, AFloodOfBelsInChatIsEchoedAtOnce) {
  ChatHost host("[start]");
  DoorProcess door(host.Options());
  ASSERT_TRUE(door.WaitForCaller(kPausePrompt));
  door.SendKeys("\x1b" "c");
  ASSERT_TRUE(door.WaitForCaller("[start]"));
  door.SendCaller(std::string(2000, '\a'));
  // Each echo was a quarter-second tone before: 2000 of them took over eight minutes.
  auto echoed = [&door] {
    const std::string bytes = door.CallerBytes();
    const std::size_t start = bytes.find("[start]");
    return start == std::string::npos ? 0 : std::count(bytes.begin() + static_cast<long>(start), bytes.end(), '\a');
  };
  WaitUntil([&] { return echoed() >= 2000; });
  EXPECT_EQ(echoed(), 2000);
  door.SendKeys("\x1b");
  ASSERT_TRUE(door.WaitForCaller("[end]"));
  door.SendCaller("\r");
  EXPECT_EQ(door.Wait(), 0);
}

// -D on a terminal: a protocol name that holds an OSC shows as text; the terminal's
// title stays as the sysop set it.
TEST(DirectStreamTest, AnOscInAHostFileLeavesTheTitleAlone) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TempDir host;
  WriteNodeFiles(host, 1, LocalCaller(), PlainConfig());
  host.WriteFile("TALLYON.INI", PausingIni());
  std::string protocols(380, '\0');
  auto* b = reinterpret_cast<std::uint8_t*>(protocols.data());
  for (std::size_t k = 0; k < 18; ++k) PutText(b, protocols.size(), 21 * k, 21, "\x1b]2;OWNED\a Zm");
  host.WriteFile("PROTOCOL.CFG", protocols);
  TmuxPane pane("dstream", host.path(), 100, 30);
  pane.Line("printf '\\033]2;KEEP\\033\\\\'; clear");
  ASSERT_TRUE(pane.WaitFor("READY> "));
  WaitUntil([&] { return pane.Title() == "KEEP\n"; });
  ASSERT_EQ(pane.Title(), "KEEP\n");
  pane.Line("PCEXPRESS=" + Quote(host.path()) + " " + Quote(kDoor) + " -N1 -D; echo EXIT=$?");
  ASSERT_TRUE(pane.WaitFor(kPausePrompt)) << pane.Screen();
  EXPECT_NE(pane.Screen().find("]2;OWNED Zm"), std::string::npos) << pane.Screen();
  EXPECT_EQ(pane.Title(), "KEEP\n");
  pane.Enter();
  ASSERT_TRUE(pane.WaitFor("EXIT=0")) << pane.Screen();
  EXPECT_EQ(pane.Title(), "KEEP\n");
}

}  // namespace
}  // namespace tallyon::testing
