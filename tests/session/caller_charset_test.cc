#include "session/caller_charset.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/fakes.h"

namespace tallyon {
namespace {

using Verdict = ProbeAnswer::Verdict;

TEST(ProbeAnswerTest, TheColumnsMovedTellTheCharset) {
  struct Case {
    const char* name;
    const char* replies;
    Verdict verdict;
    bool first;
    int row, column;
  };
  // After a first report at 5;10, one at 5;11 is one column on and means UTF-8, while 5;12 is two
  // columns on and means CP437. A move to the next row, from 5;80 to 6;2, counts as CP437 too.
  const Case cases[] = {
      {"nothing yet", "", Verdict::kPending, false, 0, 0},
      {"first only", "\x1b[5;10R", Verdict::kPending, true, 5, 10},
      {"one column: UTF-8", "\x1b[5;10R\x1b[5;11R", Verdict::kUtf8, true, 5, 10},
      {"two columns: CP437", "\x1b[5;10R\x1b[5;12R", Verdict::kCp437, true, 5, 10},
      {"wrapped to the next row", "\x1b[5;80R\x1b[6;2R", Verdict::kCp437, true, 5, 80},
      {"keys and noise around", "x\x1b[A\x1b[12;1Ry\x1b[12;2R", Verdict::kUtf8, true, 12, 1},
      {"not a report", "\x1b[5;10H\x1b[;R", Verdict::kPending, false, 0, 0},
      {"split report", "\x1b[1;1R\x1b[1;", Verdict::kPending, true, 1, 1},
  };
  for (const Case& c : cases) {
    ProbeAnswer answer = ReadProbeAnswer(c.replies);
    EXPECT_EQ(answer.verdict, c.verdict) << c.name;
    EXPECT_EQ(answer.have_first, c.first) << c.name;
    EXPECT_EQ(answer.row, c.row) << c.name;
    EXPECT_EQ(answer.column, c.column) << c.name;
  }
}

// `auto` sends its probe only once the line's negotiation has settled (a telnet client
// still in line mode would hold the answers back), or once the probe's own time is up.
TEST(CallerCharsetTest, TheProbeWaitsForTheNegotiation) {
  struct Case {
    const char* name;
    int settles_at_pump;  // 0: never
    bool utf8;
  };
  const Case cases[] = {{"settles at the third look", 3, true}, {"never settles", 0, true}};
  for (const Case& c : cases) {
    testing::FakeDoor fake;
    fake.door.launch.charset = CharsetChoice::kAuto;
    testing::FakeSerialPort& line = fake.UseLine();
    line.settled = false;
    int pumps = 0;
    bool probed_early = false;
    std::int64_t probed_at_ms = -1;
    line.on_pump = [&] {
      if (++pumps == c.settles_at_pump) line.settled = true;
      const bool probed = line.sent.find("\x1b[6n") != std::string::npos;
      if (probed && probed_at_ms < 0) probed_at_ms = fake.clock.Millis();
      probed_early = probed_early || (probed && !line.settled && c.settles_at_pump != 0);
      // The terminal answers once it has been asked: a UTF-8 terminal moves one column.
      if (probed && line.input.empty() && line.sent.find("\x1b[K") == std::string::npos) {
        line.Receive("\x1b[3;1R\x1b[3;2R");
      }
    };
    ChooseCallerCharset(fake.door);
    EXPECT_FALSE(probed_early) << c.name;
    EXPECT_NE(line.sent.find("\x1b[6n"), std::string::npos) << c.name;
    // Never settled: the probe went out once the negotiation's time was up.
    if (c.settles_at_pump == 0) {
      EXPECT_GE(probed_at_ms, 450) << c.name;
    }
    EXPECT_EQ(line.charset_set, c.utf8 ? CallerCharset::kUtf8 : CallerCharset::kCp437) << c.name;
  }
}

}  // namespace
}  // namespace tallyon
