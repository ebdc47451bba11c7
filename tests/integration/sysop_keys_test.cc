// The sysop's hot keys through the door itself: keys on stdin as a terminal sends
// them, the caller on a pty or a telnet socket, and what reaches the caller and the
// host's record file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/count.h"
#include "support/door_process.h"
#include "support/host_dir.h"

namespace tallyon::testing {
namespace {

constexpr char kPausePrompt[] = "Enter to continue";

// xterm's sequences for the keys a sysop presses.
constexpr char kShiftPgUp[] = "\x1b[5;2~", kShiftPgDn[] = "\x1b[6;2~", kShiftIns[] = "\x1b[2;2~",
               kShiftDel[] = "\x1b[3;2~", kShiftUp[] = "\x1b[1;2A", kShiftDown[] = "\x1b[1;2B",
               kShiftRight[] = "\x1b[1;2C", kShiftHome[] = "\x1b[1;2H", kF2[] = "\x1bOQ",
               kAltQ[] = "\x1bq", kAltH[] = "\x1bh", kAltL[] = "\x1bl", kAltC[] = "\x1b" "c",
               kAltT[] = "\x1bt", kUp[] = "\x1b[A";

const std::string kSysopColour = "\x1b[0;1;33m";   // the node's chat colours
const std::string kCallerColour = "\x1b[0;1;36m";

struct Host {
  TempDir dir;
  UserRecord user;
  explicit Host(UserRecord caller) : user(caller) { WriteDisplayHost(dir, 1, user); }
  DoorOptions Options(DoorOptions::Line line, std::string keys = "") const {
    DoorOptions options;
    options.args = {"-N1"};
    options.host_dir = dir.path();
    options.line = line;
    options.keys = std::move(keys);
    return options;
  }
  UserRecord After() const { return UserRecordIn(dir, 1); }
};

// A door at its pause with the chat's start and end files, the sysop's keys kept open:
// Alt-C starts chat, and ChatStarted() is true once "[start]" reached the caller.
struct Chat {
  Host host{RemoteCaller()};
  DoorProcess door{Options(host)};

  static DoorOptions Options(Host& host) {
    host.dir.WriteFile("CHATSTART", "[start]");
    host.dir.WriteFile("CHATEND", "[end]");
    DoorOptions options = host.Options(DoorOptions::Line::kPty);
    options.close_keys = false;
    return options;
  }
  ::testing::AssertionResult ChatStarted() {
    if (!door.WaitForCaller(kPausePrompt)) {
      return ::testing::AssertionFailure() << "no pause prompt: " << door.CallerBytes();
    }
    door.SendKeys(kAltC);
    if (!door.WaitForCaller("[start]\r\n")) {
      return ::testing::AssertionFailure() << "chat did not start: " << door.CallerBytes();
    }
    return ::testing::AssertionSuccess();
  }
};

// The caller's bytes after the pause prompt and its colours.
std::string AfterPrompt(const std::string& caller) {
  const std::string prompt = std::string(kPausePrompt) + "\x1b[0;1;37m: \x1b[0m\x1b[0;37m";
  const std::size_t at = caller.find(prompt);
  EXPECT_NE(at, std::string::npos) << caller;
  return at == std::string::npos ? caller : caller.substr(at + prompt.size());
}

TEST(SysopKeysTest, ChangesToTheCallerReachTheRecordAndNothingReachesTheCaller) {
  Host host(RemoteCaller());  // security level 20, 60 minutes left
  const std::string keys = std::string(kShiftPgUp) + kShiftPgUp + kShiftPgDn + kShiftIns +
                           kShiftDel + kShiftRight + kShiftRight + kShiftDown + kShiftUp +
                           kShiftDown + kF2 + "\r";
  DoorProcess door(host.Options(DoorOptions::Line::kPty, keys));
  EXPECT_EQ(door.Wait(), 0);
  const UserRecord after = host.After();
  EXPECT_EQ(after.SecurityLevel(), 25);
  EXPECT_EQ(after.VipFlag(), 1);
  EXPECT_EQ(after.KillFlag(), 1);
  // 60 + 9, or one less when a minute turned meanwhile.
  EXPECT_TRUE(after.MinutesLeft() == 69 || after.MinutesLeft() == 68) << after.MinutesLeft();
  // The hot keys and the bar are the sysop's alone.
  EXPECT_EQ(AfterPrompt(door.CallerBytes()), "");
}

TEST(SysopKeysTest, KeyCodesFromTheCallerAreOnlyInput) {
  // The codes of Alt-Q, Alt-H, Alt-L and Alt-C, and Shift-PgUp as xterm sends it.
  const char* sent[] = {"\x90", "\xa3", "\xa6", "\xae", "\x1b[5;2~"};
  for (const char* bytes : sent) {
    Host host(RemoteCaller());
    DoorOptions options = host.Options(DoorOptions::Line::kPty);
    options.close_keys = false;
    DoorProcess door(options);
    ASSERT_TRUE(door.WaitForCaller(kPausePrompt));
    door.SendCaller(bytes);
    EXPECT_EQ(door.Wait(), 0) << bytes;
    const UserRecord after = host.After();
    EXPECT_EQ(after.SecurityLevel(), 20);
    EXPECT_EQ(after.VipFlag(), 0);
    EXPECT_EQ(after.KillFlag(), 0);
    EXPECT_EQ(door.CallerBytes().find("uut"), std::string::npos);
  }
}

TEST(SysopKeysTest, ThrowOutCountsDownAndEndsWithOne) {
  Host host(RemoteCaller());
  DoorProcess door(host.Options(DoorOptions::Line::kPty, kAltQ));
  EXPECT_EQ(door.Wait(), 1);
  EXPECT_EQ(AfterPrompt(door.CallerBytes()),
            "\x1b[0;1;37;40m\x1b[2J\a\r\nThe Sysop is throwing you uut of the door!\r\n"
            "Standby as control returns to Demo BBS\r\n5 4 3 2 1 Poff!");
  EXPECT_EQ(host.After().SecurityLevel(), 20);
}

TEST(SysopKeysTest, HangUpEndsTheConnectionWithZero) {
  Host host(FossilCaller());
  DoorProcess door(host.Options(DoorOptions::Line::kTelnet, std::string(kShiftPgUp) + kAltH));
  EXPECT_EQ(door.Wait(), 0);
  EXPECT_EQ(host.After().SecurityLevel(), 25);
  EXPECT_EQ(AfterPrompt(door.CallerBytes()), "");
}

TEST(SysopKeysTest, LockoutShowsItsFileAndLeavesLevelZero) {
  Host host(RemoteCaller());
  host.dir.WriteFile("LOCKOUT.ANS", "\x1b[31mYou are locked out.\r\n");
  DoorProcess door(host.Options(DoorOptions::Line::kPty, kAltL));
  EXPECT_EQ(door.Wait(), 0);
  EXPECT_EQ(AfterPrompt(door.CallerBytes()), "\x1b[31mYou are locked out.\r\n");
  EXPECT_EQ(host.After().SecurityLevel(), 0);
}

TEST(SysopKeysTest, HomeWithShiftRingsTheCallersBell) {
  Host host(RemoteCaller());
  DoorProcess door(host.Options(DoorOptions::Line::kPty, std::string(kShiftHome) + "\r"));
  EXPECT_EQ(door.Wait(), 0);
  EXPECT_EQ(AfterPrompt(door.CallerBytes()), "\a");
}

TEST(SysopKeysTest, ChatEchoesBothSidesAndNests) {
  Chat chat;
  ASSERT_TRUE(chat.ChatStarted());
  DoorProcess& door = chat.door;
  door.SendCaller("h");
  ASSERT_TRUE(door.WaitForCaller(kCallerColour + "h"));
  door.SendCaller("i");
  ASSERT_TRUE(door.WaitForCaller(kCallerColour + "i"));
  door.SendKeys("o");
  ASSERT_TRUE(door.WaitForCaller(kSysopColour + "o"));
  door.SendKeys("k");
  ASSERT_TRUE(door.WaitForCaller(kSysopColour + "k"));
  door.SendKeys("\r");
  ASSERT_TRUE(door.WaitForCaller(kSysopColour + "\r"));
  door.SendCaller("\b");  // at the first column
  ASSERT_TRUE(door.WaitForCaller(kCallerColour + "\b"));
  door.SendKeys(kUp);     // no hot key without Shift: echoed as its code
  ASSERT_TRUE(door.WaitForCaller(kSysopColour + "\xc8"));
  door.SendKeys(kAltC);
  ASSERT_TRUE(door.WaitForCaller("\xc8[start]\r\n"));
  door.SendKeys("\x1b");
  ASSERT_TRUE(door.WaitForCaller("[end]\r\n"));
  door.SendCaller("\x1b");
  ASSERT_TRUE(door.WaitForCaller(kCallerColour + "\x1b[end]\r\n"));
  door.SendCaller("\r");
  EXPECT_EQ(door.Wait(), 0);
  EXPECT_EQ(AfterPrompt(door.CallerBytes()),
            "[start]\r\n" + kCallerColour + "h" + kCallerColour + "i" + kSysopColour + "o" +
                kSysopColour + "k" + "\r\n" + kSysopColour + "\r" + "\x1b[1D " + kCallerColour +
                "\b" + kSysopColour + "\xc8" + "[start]\r\n" + kSysopColour + "\x1b" +
                "[end]\r\n" + kCallerColour + "\x1b" + "[end]\r\n");
}

// A caller who types fast does not keep the sysop from ending chat: the sysop's ESC
// is not joined to the caller's next byte.
TEST(SysopKeysTest, EscEndsChatWhileTheCallerTypesEvery20Ms) {
  Chat chat;
  ASSERT_TRUE(chat.ChatStarted());
  DoorProcess& door = chat.door;
  std::atomic<bool> typing{true};
  std::thread caller([&] {
    while (typing) {
      door.SendCaller("a");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  ASSERT_TRUE(door.WaitForCaller(kCallerColour + "a" + kCallerColour + "a"));
  door.SendKeys("\x1b");
  const bool ended = door.WaitForCaller(kSysopColour + "\x1b[end]\r\n", 10000);
  typing = false;
  caller.join();
  EXPECT_TRUE(ended) << "chat went on";
  door.SendCaller("\r");
  EXPECT_EQ(door.Wait(), 0);
}

TEST(SysopKeysTest, TypedFileReachesTheCallerWithMorePrompts) {
  Host host(RemoteCaller());
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\r\n";
  // A name of exactly 76 characters with the directory, typed with 4 more after it.
  const std::string name = std::string(76 - host.dir.path().size() - 1, 'n') + "\xc3\xa9";
  host.dir.WriteFile(name, text);
  DoorOptions options = host.Options(DoorOptions::Line::kPty);
  options.close_keys = false;
  DoorProcess door(options);
  ASSERT_TRUE(door.WaitForCaller(kPausePrompt));
  // é is taken (as CP437 0x82, the file's UTF-8 name is found); á is not; BS drops
  // the x; the four characters past 76 are ignored.
  door.SendKeys(std::string(kAltT) + host.dir.path() + "x\b" +
                std::string(76 - host.dir.path().size() - 1, 'n') + "\xc3\xa1\xc3\xa9" + "zzzz\r");
  ASSERT_TRUE(door.WaitForCaller("More [Y/n] >"));
  door.SendCaller("y");
  ASSERT_TRUE(door.WaitForCaller("line 30\r\n"));
  door.SendCaller("\r");
  EXPECT_EQ(door.Wait(), 0);
  const std::string after = AfterPrompt(door.CallerBytes());
  EXPECT_EQ(after.rfind("\r\nline 1\r\n", 0), 0u) << after;
  EXPECT_EQ(Count(after, "More [Y/n] >"), 1);
}

TEST(SysopKeysTest, PathFieldKeysThatShowNothing) {
  Host host(RemoteCaller());
  host.dir.WriteFile("NEWSH", "the up arrow's file\r\n");
  host.dir.WriteFile("NEWS", "not this one\r\n");
  struct {
    std::string typed;
    bool shown;
  } cases[] = {
      {host.dir.path() + "NEWS" + kUp + "\r", true},  // Up adds "H"
      {host.dir.path() + "NEWSH\x1b", false},         // ESC: nothing
      {"\r", false},
  };
  for (const auto& c : cases) {
    DoorOptions options = host.Options(DoorOptions::Line::kPty);
    options.close_keys = false;
    DoorProcess door(options);
    ASSERT_TRUE(door.WaitForCaller(kPausePrompt));
    door.SendKeys(kAltT + c.typed);
    if (c.shown) {
      ASSERT_TRUE(door.WaitForCaller("the up arrow's file"));
    }
    // The end of the keys ends a lone ESC too; the caller then ends the pause.
    door.CloseKeys();
    door.SendCaller("\r");
    EXPECT_EQ(door.Wait(), 0);
    const std::string after = AfterPrompt(door.CallerBytes());
    EXPECT_EQ(after, c.shown ? "\r\nthe up arrow's file\r\n" : "") << c.typed;
  }
}

}  // namespace
}  // namespace tallyon::testing
