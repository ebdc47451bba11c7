#include "output/output_engine.h"

#include <gtest/gtest.h>

#include <string>

#include "support/end_level.h"
#include "support/fakes.h"

namespace tallyon {
namespace {

using testing::EndLevel;
using testing::FakeDoor;
using testing::FakeSerialPort;

const std::string kReset07 = "\x1b[0;37m";  // |07 with Ansi on

// A door with a caller on the line who has ANSI.
class OutputEngineTest : public ::testing::Test {
 protected:
  OutputEngineTest() : line(fake.UseLine()) {
    door().session.Ansi = true;
    door().config.SetColourText(NodeConfig::kHostColour1, "@X07");
    door().config.SetColourText(NodeConfig::kHostColour2, "|07");
  }

  Door& door() { return fake.door; }
  const std::string& stream() const { return fake.screen.stream; }

  FakeDoor fake;
  FakeSerialPort& line;
};

TEST_F(OutputEngineTest, CallerAndLocalScreenGetTheSameTranslatedBytes) {
  DoorWrite(door(), "|07Hi ");
  DoorWriteLn(door(), "@X0Fthere");
  DoorNewLine(door());
  const std::string expected = kReset07 + "Hi " + "\x1b[0m\x1b[1;37mthere\r\n\r\n";
  EXPECT_EQ(line.sent, expected);
  EXPECT_EQ(stream(), expected);
}

TEST_F(OutputEngineTest, CallerColourIsOneSequenceAndNothingWithoutAnsi) {
  SetCallerColour(door(), 15, 0);
  SetCallerColour(door(), 7, 0);
  EXPECT_EQ(line.sent, "\x1b[0;1;37;40m\x1b[0;37;40m");
  EXPECT_EQ(stream(), line.sent);
  door().session.Ansi = false;
  SetCallerColour(door(), 15, 0);
  EXPECT_EQ(line.sent, "\x1b[0;1;37;40m\x1b[0;37;40m");
}

TEST_F(OutputEngineTest, EmptyTexts) {
  DoorWrite(door(), "");
  EXPECT_EQ(line.sent, "");
  DoorWriteLn(door(), "");
  EXPECT_EQ(line.sent, "\r\n");
  EXPECT_EQ(stream(), "\r\n");
}

TEST_F(OutputEngineTest, LineEndFitsWithin255Characters) {
  struct Case { std::size_t plain; const char* end; };
  // The translated text is |07 (7 bytes) followed by `plain` characters.
  const Case cases[] = {{246, "\r\n"}, {247, "\r"}, {248, ""}};
  for (const Case& c : cases) {
    line.sent.clear();
    const std::string body(c.plain, 'x');
    DoorWriteLn(door(), "|07" + body);
    EXPECT_EQ(line.sent, kReset07 + body + c.end) << c.plain;
  }
  line.sent.clear();
  DoorWriteLn(door(), std::string(300, 'y'));
  EXPECT_EQ(line.sent, std::string(255, 'y'));
}

TEST_F(OutputEngineTest, QuietKeepsTheBellFromTheLocalScreenOnly) {
  door().session.Quiet = true;
  DoorWrite(door(), "ding\adong\a");
  EXPECT_EQ(line.sent, "ding\adong\a");
  EXPECT_EQ(stream(), "dingdong");
}

TEST_F(OutputEngineTest, LocalModeSendsNothingButShowsEverything) {
  door().session.Local = true;
  DoorWriteLn(door(), "|07word");
  DoorClearScreen(door());
  EXPECT_EQ(line.sent, "");
  EXPECT_EQ(stream(), kReset07 + "word\r\n\x1b[2J");
}

TEST_F(OutputEngineTest, AnsiOffRemovesColourCodesOnBothScreens) {
  door().session.Ansi = false;
  DoorWrite(door(), "|07word @X07word |99 @XA0");
  EXPECT_EQ(line.sent, "word word |99 @XA0");
  EXPECT_EQ(stream(), "word word |99 @XA0");
}

TEST_F(OutputEngineTest, NoCarrierEndsWith99AndSendsNothing) {
  line.carrier = false;
  EXPECT_EQ(EndLevel([&] { DoorWrite(door(), "Hello"); }), 99);
  EXPECT_EQ(EndLevel([&] { DoorWriteLn(door(), "Hello"); }), 99);
  EXPECT_EQ(EndLevel([&] { DoorNewLine(door()); }), 99);
  EXPECT_EQ(line.sent, "");
  EXPECT_EQ(stream().find("Hello"), std::string::npos);
}

TEST_F(OutputEngineTest, NoCarrierCheckWritesOn) {
  line.carrier = false;
  door().session.CarrierCheck = false;
  EXPECT_EQ(EndLevel([&] { DoorWrite(door(), "Hello"); }), -1);
  EXPECT_EQ(line.sent, "Hello");
}

TEST_F(OutputEngineTest, ClearScreenGoesOutWithoutAnsiOrCarrierCheck) {
  door().session.Ansi = false;
  line.carrier = false;
  DoorClearScreen(door());
  EXPECT_EQ(line.sent, "\x1b[2J");
  EXPECT_EQ(stream(), "\x1b[2J");
}

TEST_F(OutputEngineTest, ClearScreenBlanksTheLocalWindow) {
  door().session.Local = true;
  DoorWrite(door(), "XYZ");
  ASSERT_EQ(door().console.At(1, 1).ch, 'X');
  DoorClearScreen(door());
  EXPECT_EQ(door().console.At(1, 1).ch, ' ');
  EXPECT_EQ(door().console.CursorX(), 1);
  EXPECT_EQ(door().console.CursorY(), 1);
}

// A text cut inside an escape sequence leaves the interpreter in the middle of it;
// the clear still blanks the local window, and the next text is drawn from its top
// left corner.
TEST_F(OutputEngineTest, ClearScreenClearsWhateverTheInterpreterWasDoing) {
  for (const char* cut : {"XYZ\x1b", "XYZ\x1b[", "XYZ\x1b[1;3", "XYZ\x1b[12"}) {
    door().session.Local = true;
    DoorWrite(door(), cut);
    DoorClearScreen(door());
    for (int column = 1; column <= 8; ++column) {
      EXPECT_EQ(door().console.At(column, 1).ch, ' ') << cut << " column " << column;
    }
    DoorWrite(door(), "A");
    EXPECT_EQ(door().console.At(1, 1).ch, 'A') << cut;
    DoorClearScreen(door());
  }
}

// A caller whose terminal takes nothing more while the line stays up: after the
// inactivity limit the run ends with 0, told on the local screen only, and nothing
// more is queued for the caller.
TEST_F(OutputEngineTest, OutputThatMakesNoProgressEndsAtTheInactivityLimit) {
  line.room = 3;
  line.stuck = true;
  door().session.InactivityLimit = 180;
  const std::int64_t start = fake.clock.elapsed_ms;
  EXPECT_EQ(EndLevel([&] { DoorWrite(door(), "abcdef"); }), 0);
  EXPECT_GE(fake.clock.elapsed_ms - start, 179 * 1000);  // seconds as the tick count rounds them
  EXPECT_EQ(line.sent, "abc");
  EXPECT_NE(stream().find("QORVEX: Inactivity occured at 12:00"), std::string::npos) << stream();
  line.room = 5000;
  line.stuck = false;
  DoorWrite(door(), "more");
  EXPECT_EQ(line.sent, "abc");
}

// A caller who takes a little now and then is no stalled caller.
TEST_F(OutputEngineTest, SlowProgressIsNoStall) {
  door().session.InactivityLimit = 2;
  line.room = 0;
  line.stuck = true;
  std::string text(40, 'x');
  // Each wait of the door gives the line room for one more byte.
  struct Trickle final : Waiter {
    FakeSerialPort& port;
    testing::FakeClock& clock;
    Trickle(FakeSerialPort& p, testing::FakeClock& c) : port(p), clock(c) {}
    void WaitForInput(Keyboard&, SerialPort*, int) override {}
    void WaitForOutputRoom(SerialPort&, int timeout_ms) override {
      clock.AdvanceMillis(timeout_ms);
      port.room = 1;
    }
  } trickle(line, fake.clock);
  testing::FakeKeyboard keyboard;
  Door slow(Platform{fake.clock, keyboard, fake.screen, trickle});
  slow.port = std::move(door().port);
  slow.session.Local = false;
  slow.session.InactivityLimit = 2;
  EXPECT_EQ(EndLevel([&] { DoorWrite(slow, text); }), -1);
  EXPECT_EQ(line.sent, text);
}

TEST_F(OutputEngineTest, QueuedBytesArePushedOutOncePerOperation) {
  DoorWrite(door(), "abc");
  EXPECT_EQ(line.room, 5000u);  // the fake's Pump empties its queue
}

TEST_F(OutputEngineTest, SendBytesToCallerWaitsForRoom) {
  line.room = 0;
  SendBytesToCaller(door(), "a");
  EXPECT_EQ(line.sent, "a");
  EXPECT_GE(fake.waiter.waits, 1);
}

TEST_F(OutputEngineTest, SendBytesToCallerGivesUpOnALineThatIsGone) {
  line.room = 0;
  line.carrier = false;
  EXPECT_EQ(EndLevel([&] { SendBytesToCaller(door(), "a"); }), 99);
  door().session.CarrierCheck = false;
  line.room = 0;
  EXPECT_EQ(EndLevel([&] { SendBytesToCaller(door(), "b"); }), -1);
  EXPECT_EQ(line.sent, "");
}

TEST_F(OutputEngineTest, PassOrderAndSwitches) {
  // The pipe pass runs before the @X pass: what it inserts is translated by the @X
  // pass, and not the other way round.
  EXPECT_EQ(TranslateForCaller(door(), "|51"), "\x1b[0m\x1b[0;37m");
  EXPECT_EQ(TranslateForCaller(door(), "@X92"), "|07");
  door().session.PipeCodesOn = false;
  EXPECT_EQ(TranslateForCaller(door(), "|07@X07"), "|07\x1b[0m\x1b[0;37m");
  door().session.PipeCodesOn = true;
  door().session.AtCodesOn = false;
  EXPECT_EQ(TranslateForCaller(door(), "|07@X07"), kReset07 + "@X07");
  EXPECT_EQ(TranslateForCaller(door(), std::string(300, 'z')).size(), 255u);
}

TEST_F(OutputEngineTest, TheArgumentIsCutBeforeTranslation) {
  // A code that starts past the 255th character is never seen.
  DoorWrite(door(), std::string(253, 'x') + "|07");
  EXPECT_EQ(line.sent, std::string(253, 'x') + "|0");
}

}  // namespace
}  // namespace tallyon
