#include "sysop/chat.h"

#include <gtest/gtest.h>

#include <string>

#include "sysop/hot_keys.h"
#include "sysop/key_input.h"
#include "sysop/status_bar.h"
#include "support/end_level.h"
#include "support/fakes.h"
#include "support/host_dir.h"

namespace tallyon {
namespace {

using testing::EndLevel;
using testing::FakeDoor;
using testing::FakeSerialPort;

const std::string kSysop = "\x1b[1;33m";
const std::string kCaller = "\x1b[1;36m";

struct ChatDoor {
  FakeDoor f;
  FakeSerialPort& line = f.UseLine();
  testing::TempDir dir;
  ChatDoor() {
    NodeConfig& config = f.door.config;
    config.SetColourText(NodeConfig::kSysopChatColour, kSysop);
    config.SetColourText(NodeConfig::kCallerChatColour, kCaller);
    PutText(config.bytes.data(), config.bytes.size(), NodeConfig::kDisplayFileDir, 80,
            dir.path());
    f.door.session.Ansi = true;
  }
  // Runs chat as Alt-C does and gives the key it left.
  std::uint8_t Run() {
    std::uint8_t key = 0xAE;
    EXPECT_TRUE(HandleSysopKey(f.door, key, false));
    return key;
  }
};

std::string Echo(const std::string& colour, std::string_view keys) {
  std::string out;
  for (char k : keys) out += colour + k;
  return out;
}

TEST(ChatTest, EachKeyIsEchoedInTheColourOfItsSide) {
  ChatDoor c;
  c.f.keyboard.Type("ok");
  c.line.Receive("hi\x1b");
  EXPECT_EQ(c.Run(), kKeyEsc);
  EXPECT_EQ(c.line.sent, Echo(kSysop, "ok") + Echo(kCaller, "hi\x1b"));
}

// The caller's BELs ring along with the chat and never hold it; the sysop's BEL
// sounds its two tones.
TEST(ChatTest, TheCallersBelsAreMergedBeepsAndTheSysopsSoundInFull) {
  ChatDoor c;
  c.f.screen.tone_clock = &c.f.clock;
  c.f.keyboard.Type("\a");
  c.line.Receive("\a\a\a\x1b");
  EXPECT_EQ(c.Run(), kKeyEsc);
  EXPECT_EQ(c.line.sent, Echo(kSysop, "\a") + Echo(kCaller, "\a\a\a\x1b"));
  EXPECT_EQ(c.f.screen.merged_beeps, 3);
  EXPECT_EQ(c.f.screen.tones, (std::vector<std::pair<int, int>>{{400, 150}, {300, 100}}));
}

TEST(ChatTest, BackspaceAndEnterMoveTheCursorFirst) {
  ChatDoor c;
  c.line.Receive("\b" "a\r\x1b");
  c.Run();
  EXPECT_EQ(c.line.sent, "\x1b[1D " + kCaller + "\b" + kCaller + "a" + "\r\n" + kCaller + "\r" +
                             kCaller + "\x1b");
}

TEST(ChatTest, CursorKeysAreEchoedAsTheirCodesAndHotKeysStillWork) {
  ChatDoor c;
  c.f.keyboard.Press(0x48);  // Up without Shift: no hot key
  c.f.keyboard.Press(0x3B);  // F1: the first bar page, nothing echoed
  c.line.Receive("\x1b[B\x1b");
  c.Run();
  EXPECT_EQ(c.line.sent, kSysop + "\xc8" + kCaller + "\xd0" + kCaller + "\x1b");
  EXPECT_EQ(c.f.door.bar.BarPage, 1);
}

// Chat within chat is tested through the door itself, where the keys come in time.
TEST(ChatTest, StartAndEndFilesFrameTheChat) {
  ChatDoor c;
  c.dir.WriteFile("CHATSTART", "[start]");
  c.dir.WriteFile("CHATEND", "[end]");
  c.f.keyboard.Type("a");
  c.line.Receive("\x1b");
  c.Run();
  EXPECT_EQ(c.line.sent, "[start]\r\n" + Echo(kSysop, "a") + Echo(kCaller, "\x1b") + "[end]\r\n");
}

TEST(ChatTest, CarrierLossAndInactivityEndTheDoorFromChat) {
  {
    ChatDoor c;
    c.line.carrier = false;
    EXPECT_EQ(EndLevel([&] { c.Run(); }), 99);
  }
  {
    ChatDoor c;
    EXPECT_EQ(EndLevel([&] { c.Run(); }), 0);
    EXPECT_NE(c.line.sent.find("QORVEX: Inactivity occured at "), std::string::npos);
  }
}

}  // namespace
}  // namespace tallyon
