#include "sysop/key_input.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "output/output_engine.h"
#include "platform/key_decoder.h"
#include "support/count.h"
#include "support/end_level.h"
#include "support/fakes.h"
#include "support/host_dir.h"

namespace tallyon {
namespace {

using testing::FakeClock;
using testing::EndLevel;
using testing::FakeDoor;
using testing::FakeKeyboard;
using testing::FakeScreen;
using testing::FakeSerialPort;

using testing::Count;

const std::string kWarning = "\x1b[1A\a\aWarning: Inactivity timeout in 60 sec.\x1b[1B";

TEST(KeyInputTest, KeyCodeFromScanFollowsTheTable) {
  struct {
    std::uint8_t scan, code;
  } cases[] = {
      {0x0F, 0x8F}, {0x10, 0x90}, {0x19, 0x99}, {0x1A, 0x1A}, {0x1C, 0x1C}, {0x1E, 0x9E},
      {0x26, 0xA6}, {0x27, 0x27}, {0x2C, 0xAC}, {0x2E, 0xAE}, {0x32, 0xB2}, {0x33, 0x33},
      {0x3B, 0xBB}, {0x44, 0xC4}, {0x45, 0x45}, {0x47, 0xC7}, {0x48, 0xC8}, {0x49, 0xC9},
      {0x4A, 0x4A}, {0x4B, 0xCB}, {0x4C, 0x4C}, {0x4D, 0xCD}, {0x4E, 0x4E}, {0x4F, 0xCF},
      {0x53, 0xD3}, {0x7F, 0xFF}, {0x80, 0x86}, {0x85, 0x8B}, {0x8C, 0x92}, {0x8D, 0x8D},
      {0x0E, 0x0E}, {0x00, 0x00}, {0xFF, 0xFF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeyCodeFromScan(c.scan), c.code) << "scan " << int{c.scan};
  }
}

// Whatever the sysop's terminal sends, two different extended keys never reach the
// door as one code (the hot keys would take one for the other).
TEST(KeyInputTest, NoTwoTerminalKeysShareAKeyCode) {
  std::vector<std::string> sequences = {"\x1b[Z"};
  for (int modifier = 1; modifier <= 8; ++modifier) {
    for (int code : {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24}) {
      sequences.push_back("\x1b[" + std::to_string(code) + ";" + std::to_string(modifier) + "~");
    }
    for (char final : std::string("ABCDHFPQRS")) {
      sequences.push_back("\x1b[1;" + std::to_string(modifier) + final);
    }
  }
  for (char c : std::string("qwertyuiopasdfghjklzxcvbnm1234567890-=")) {
    sequences.push_back(std::string("\x1b") + c);
  }
  std::map<KeyCode, std::pair<std::uint8_t, std::string>> seen;  // code: scan, sequence
  for (const std::string& sequence : sequences) {
    std::vector<std::uint8_t> bytes(sequence.begin(), sequence.end());
    DecodeResult r = DecodeKey(bytes, true);
    if (r.status != DecodeStatus::kKey || r.key.ch != 0) continue;
    KeyCode code = KeyCodeFromScan(r.key.scan);
    auto [at, fresh] = seen.try_emplace(code, r.key.scan, sequence);
    EXPECT_TRUE(fresh || at->second.first == r.key.scan)
        << "code " << int{code} << " from scan " << int{r.key.scan} << " and scan "
        << int{at->second.first};
  }
  EXPECT_GT(seen.size(), 80u);
}

// The caller's cursor sequences arrive as the codes of the local cursor keys.
TEST(KeyInputTest, CallerSequencesBecomeKeyCodes) {
  struct {
    std::string bytes;
    KeyCode key;
  } cases[] = {
      {"\x1b[A", kKeyUp},   {"\x1b[a", kKeyUp},    {"\x1b[B", kKeyDown}, {"\x1b[C", kKeyRight},
      {"\x1b[d", kKeyLeft}, {"\x1b[H", kKeyHome},  {"\x1b[K", kKeyEnd},  {"\x1bx", 'x'},
      {"\x1b[Z", 'Z'},      {"\x1b", kKeyEsc},     {"\xae", 0xAE},       {std::string("\0q", 2), 'q'},
  };
  for (const auto& c : cases) {
    FakeDoor fake;
    FakeSerialPort& line = fake.UseLine();
    line.Receive(c.bytes);
    EXPECT_EQ(DoorReadKey(fake.door), c.key) << c.bytes;
    EXPECT_TRUE(line.input.empty()) << c.bytes;
    EXPECT_TRUE(fake.door.session.LastKeyFromLine);
  }
}

TEST(KeyInputTest, LoneEscWaitsOnlyBriefly) {
  FakeDoor fake;
  fake.UseLine().Receive("\x1b");
  EXPECT_EQ(DoorReadKey(fake.door), kKeyEsc);
  EXPECT_GE(fake.clock.elapsed_ms, 100);
  EXPECT_LT(fake.clock.elapsed_ms, 200);
}

// A sequence is made of one side's bytes: the sysop's ESC is ESC at once, with the
// caller's bytes left waiting, and a caller's ESC takes no key of the sysop's.
TEST(KeyInputTest, EscSequencesTakeBytesOfOneSideOnly) {
  FakeDoor fake;
  FakeSerialPort& line = fake.UseLine();
  line.Receive("[A");
  fake.keyboard.Type("\x1b");
  EXPECT_EQ(DoorReadKey(fake.door), kKeyEsc);
  EXPECT_FALSE(fake.door.session.LastKeyFromLine);
  EXPECT_EQ(fake.clock.elapsed_ms, 0);
  EXPECT_EQ(line.input.size(), 2u);
  EXPECT_EQ(DoorReadKey(fake.door), '[');
  EXPECT_EQ(DoorReadKey(fake.door), 'A');

  // The caller's ESC and "[" with nothing after them within the wait.
  line.Receive("\x1b[");
  EXPECT_EQ(DoorReadKey(fake.door), '[');
  EXPECT_TRUE(fake.door.session.LastKeyFromLine);
  EXPECT_TRUE(line.input.empty());
  // A zero byte inside a caller's sequence is no key.
  line.Receive(std::string("\x1b\0[\0B", 5));
  EXPECT_EQ(DoorReadKey(fake.door), kKeyDown);
}

TEST(KeyInputTest, LocalKeysComeFirstAndAreMapped) {
  FakeDoor fake;
  FakeSerialPort& line = fake.UseLine();
  line.Receive("l");
  fake.keyboard.Type("k");
  fake.keyboard.Press(0x48);  // Up
  fake.keyboard.Press(0x2C);  // Alt-Z: a hot key that is not consumed
  EXPECT_EQ(DoorReadKey(fake.door), 'k');
  EXPECT_FALSE(fake.door.session.LastKeyFromLine);
  EXPECT_EQ(DoorReadKey(fake.door), kKeyUp);
  EXPECT_EQ(DoorReadKey(fake.door), 0xAC);
  EXPECT_EQ(DoorReadKey(fake.door), 'l');
  EXPECT_TRUE(fake.door.session.LastKeyFromLine);
}

// The key wait knows no hot keys of its own: it offers every local key to the handler
// the program installs, and with none every key is plain input.
std::vector<std::uint8_t>& OfferedKeys() {
  static std::vector<std::uint8_t> keys;
  return keys;
}

TEST(KeyInputTest, LocalKeysGoToTheInstalledHotKeysOnly) {
  FakeDoor fake;
  OfferedKeys().clear();
  fake.door.hot_keys = [](Door&, std::uint8_t& key, bool) {
    OfferedKeys().push_back(key);
    return key == kKeyF1;
  };
  fake.keyboard.Press(0x3B);  // F1: taken by the handler
  fake.keyboard.Type("k");
  EXPECT_EQ(DoorReadKey(fake.door), 'k');
  EXPECT_EQ(OfferedKeys(), (std::vector<std::uint8_t>{kKeyF1, 'k'}));
  fake.door.hot_keys = nullptr;
  fake.keyboard.Press(0x3B);
  EXPECT_EQ(DoorReadKey(fake.door), kKeyF1);
}

TEST(KeyInputTest, KeysComeFromEitherSideAndFromTheLineOnlyWhenRemote) {
  FakeDoor fake;
  FakeSerialPort& line = fake.UseLine();
  line.Receive("a");
  EXPECT_EQ(DoorReadKey(fake.door), 'a');
  EXPECT_TRUE(fake.door.session.LastKeyFromLine);
  fake.door.session.Local = true;  // local mode: the line does not count
  line.Receive("c");
  fake.keyboard.Type("b");
  EXPECT_EQ(DoorReadKey(fake.door), 'b');
  EXPECT_FALSE(fake.door.session.LastKeyFromLine);
  EXPECT_EQ(line.input.size(), 1u);
}

TEST(KeyInputTest, LostCarrierEndsTheWaitWith99) {
  FakeDoor fake;
  FakeSerialPort& line = fake.UseLine();
  line.carrier = false;
  line.Receive("x");
  EXPECT_EQ(EndLevel([&] { WaitRawKey(fake.door); }), 99);
  EXPECT_NE(fake.screen.stream.find("No carrier..., Exiting with error level 99."), std::string::npos);
  EXPECT_EQ(line.sent.find("No carrier"), std::string::npos);  // for the sysop alone
}

// In local mode the line is neither read nor asked for its carrier.
TEST(KeyInputTest, LocalModeIgnoresTheLine) {
  FakeDoor fake;
  FakeSerialPort& line = fake.UseLine();
  fake.door.session.Local = true;
  line.carrier = false;
  line.Receive("x");
  fake.keyboard.Type("k");
  EXPECT_EQ(WaitRawKey(fake.door), 'k');
  EXPECT_EQ(line.input.size(), 1u);
}

TEST(KeyInputTest, CtrlCOnTheLocalKeyboardEndsWith255) {
  FakeDoor fake;
  fake.keyboard.Type("\x03");
  EXPECT_EQ(EndLevel([&] { WaitRawKey(fake.door); }), 255);
  EXPECT_NE(fake.screen.stream.find("^C\r\n"), std::string::npos);

  FakeDoor from_line;  // the caller's byte 3 is plain input
  from_line.UseLine().Receive("\x03");
  EXPECT_EQ(WaitRawKey(from_line.door), 3);
}

// The door need not be reading keys: a Ctrl-C typed ahead ends the run at the next
// output, even behind other keys.
TEST(KeyInputTest, CtrlCTypedWhileTheDoorWritesEndsWith255) {
  FakeDoor fake;
  FakeSerialPort& line = fake.UseLine();
  fake.keyboard.Type("ab\x03");
  EXPECT_EQ(EndLevel([&] { DoorWrite(fake.door, "text"); }), 255);
  EXPECT_NE(fake.screen.stream.find("^C\r\n"), std::string::npos);
  EXPECT_EQ(line.sent.find("text"), std::string::npos);

  FakeDoor other;
  other.keyboard.Type("ab");  // other keys wait for the next key read
  DoorWrite(other.door, "text");
  EXPECT_EQ(other.keyboard.keys.size(), 2u);
}

TEST(KeyInputTest, DrainInputDropsBothSides) {
  FakeDoor fake;
  FakeSerialPort& line = fake.UseLine();
  fake.keyboard.Type("abc");
  fake.keyboard.Press(0x50);
  line.Receive("xyz");
  DrainInput(fake.door);
  EXPECT_TRUE(fake.keyboard.keys.empty());
  EXPECT_TRUE(line.input.empty());
}

TEST(KeyInputTest, EscapePressedLooksAtTheLocalKeyboard) {
  FakeDoor fake;
  FakeSerialPort& line = fake.UseLine();
  line.Receive("\x1b");
  EXPECT_FALSE(EscapePressed(fake.door));  // the caller's ESC is no abort
  EXPECT_EQ(line.input.size(), 1u);
  line.input.clear();
  fake.keyboard.Type("\x1b");
  EXPECT_TRUE(EscapePressed(fake.door));
  fake.keyboard.Type("q");
  EXPECT_FALSE(EscapePressed(fake.door));
  EXPECT_TRUE(fake.keyboard.keys.empty());
}

// Lets the fake clock run on while the door sleeps, delivers the caller's bytes at
// set times, and notes what the caller had been sent at each sleep.
class ScriptedWaiter final : public Waiter {
 public:
  explicit ScriptedWaiter(FakeClock& clock) : clock_(clock) {}

  struct Event {
    std::int64_t at_ms;
    std::string bytes;
  };
  std::deque<Event> events;
  FakeSerialPort* line = nullptr;
  struct Sleep {
    std::int64_t at_ms;
    int timeout_ms;
    std::size_t sent;
  };
  std::vector<Sleep> sleeps;

  void WaitForInput(Keyboard&, SerialPort*, int timeout_ms) override {
    sleeps.push_back({clock_.elapsed_ms, timeout_ms, line != nullptr ? line->sent.size() : 0});
    std::int64_t until = clock_.elapsed_ms + (timeout_ms < 0 ? 3600 * 1000 : timeout_ms);
    if (!events.empty() && events.front().at_ms <= until) {
      if (events.front().at_ms > clock_.elapsed_ms) clock_.elapsed_ms = events.front().at_ms;
      if (line != nullptr) line->Receive(events.front().bytes);
      events.pop_front();
      return;
    }
    clock_.elapsed_ms = until;
  }
  void WaitForOutputRoom(SerialPort& port, int) override { port.Pump(); }

 private:
  FakeClock& clock_;
};

struct ScriptedDoor {
  FakeClock clock;
  FakeKeyboard keyboard;
  FakeScreen screen;
  ScriptedWaiter waiter{clock};
  Door door{Platform{clock, keyboard, screen, waiter}};
  FakeSerialPort* line = nullptr;

  explicit ScriptedDoor(bool remote) {
    if (!remote) return;
    auto port = std::make_unique<FakeSerialPort>();
    port->open = true;
    line = port.get();
    door.port = std::move(port);
    door.session.Local = false;
    waiter.line = line;
  }
};

TEST(KeyInputTest, InactivityWarnsOnceThenEndsWithZero) {
  ScriptedDoor s(true);
  testing::TempDir dir;
  dir.WriteFile("TIMEOUT.ASC", "Too slow\r\n");
  PutText(s.door.config.bytes.data(), s.door.config.bytes.size(), NodeConfig::kDisplayFileDir, 80,
          dir.path());
  EXPECT_EQ(EndLevel([&] { WaitRawKey(s.door); }), 0);
  const std::string& sent = s.line->sent;
  EXPECT_EQ(Count(sent, kWarning), 1);
  std::size_t warning = sent.find(kWarning);
  std::size_t file = sent.find("Too slow\r\n");
  std::size_t line = sent.find("QORVEX: Inactivity occured at 12:00:00 on ");
  EXPECT_LT(warning, file);
  EXPECT_LT(file, line);
  EXPECT_NE(line, std::string::npos);
  EXPECT_EQ(sent.back(), '.');
  // The door slept twice: to the warning at 120 seconds and to the end at 180 (the
  // tick count rounds to the nearest second, so both come half a second early).
  ASSERT_EQ(s.waiter.sleeps.size(), 2u);
  EXPECT_EQ(s.waiter.sleeps[0].sent, 0u);
  EXPECT_GE(s.waiter.sleeps[1].at_ms, 119400);
  EXPECT_LT(s.waiter.sleeps[1].at_ms, 120000);
  EXPECT_GT(s.waiter.sleeps[1].sent, 0u);
  EXPECT_GE(s.clock.elapsed_ms, 179400);
  EXPECT_LT(s.clock.elapsed_ms, 180000);
}

// The line ends while the wait looks for its bytes (a pipe's end of file read then):
// the wait ends with 99 at once instead of sleeping to the next deadline.
TEST(KeyInputTest, ALineThatEndsWhileItIsReadEndsTheWaitWith99) {
  ScriptedDoor s(true);
  s.line->on_byte_available = [&] { s.line->carrier = false; };
  EXPECT_EQ(EndLevel([&] { WaitRawKey(s.door); }), 99);
  EXPECT_TRUE(s.waiter.sleeps.empty());
}

// Each wait has its own timer: a key ends one, and the next warns 120 seconds after
// it began.
TEST(KeyInputTest, EachWaitHasItsOwnTimer) {
  ScriptedDoor s(true);
  s.waiter.events.push_back({100000, "a"});
  s.waiter.events.push_back({100000 + 130000, "b"});
  EXPECT_EQ(WaitRawKey(s.door), 'a');
  EXPECT_EQ(s.line->sent, "");
  EXPECT_EQ(WaitRawKey(s.door), 'b');
  EXPECT_EQ(s.line->sent, kWarning);
}

// The test setting of shorter limits is honoured, and the warning names the rest.
TEST(KeyInputTest, ShorterLimits) {
  ScriptedDoor s(true);
  s.door.session.InactivityWarning = 2;
  s.door.session.InactivityLimit = 4;
  EXPECT_EQ(EndLevel([&] { WaitRawKey(s.door); }), 0);
  EXPECT_NE(s.line->sent.find("Warning: Inactivity timeout in 2 sec."), std::string::npos);
  EXPECT_GE(s.clock.elapsed_ms, 3400);
  EXPECT_LT(s.clock.elapsed_ms, 4000);
}

// A local door whose keyboard has ended still ends by the timeout, sleeping rather
// than spinning.
TEST(KeyInputTest, LocalDoorWithoutKeysSleepsToTheTimeout) {
  ScriptedDoor s(false);
  EXPECT_EQ(EndLevel([&] { WaitRawKey(s.door); }), 0);
  EXPECT_LE(s.waiter.sleeps.size(), 3u);
  EXPECT_NE(s.screen.stream.find("Warning: Inactivity timeout in 60 sec."), std::string::npos);
  EXPECT_GE(s.screen.presents, 1);
}

}  // namespace
}  // namespace tallyon
