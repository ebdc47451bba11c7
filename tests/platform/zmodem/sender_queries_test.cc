#include <gtest/gtest.h>

#include <string>

#include "platform/zmodem/sender.h"
#include "support/fakes.h"

namespace tallyon::zmodem {
namespace {

using testing::FakeClock;
using testing::FakeSerialPort;

TEST(SenderQueriesTest, BeforeTheSendAndWithoutALine) {
  FakeClock clock;
  FakeSerialPort closed;
  Sender no_line(closed, clock);
  EXPECT_EQ(no_line.Status(), SendStatus::kNoLine);
  EXPECT_EQ(no_line.Transmit(), SendStatus::kNoLine);

  FakeSerialPort port;
  port.open = true;
  Sender sender(port, clock);
  EXPECT_EQ(sender.Status(), SendStatus::kOk);
  sender.SetFile("/srv/files/sub/A.ZIP");
  EXPECT_EQ(sender.FileName(), "A.ZIP");
  EXPECT_EQ(sender.BytesRemaining(), 0);
  EXPECT_EQ(sender.ElapsedTicks(), 0);
  struct Case {
    std::uint32_t speed;
    std::int32_t bytes;
    std::int32_t seconds;
  };
  // Before any data has moved the rate is the line's: bits per second / 10.
  const Case cases[] = {{2400, 0, 0}, {2400, 2400, 10}, {0, 5000, 0}, {38400, 100000, 26}};
  for (const Case& c : cases) {
    port.speed = c.speed;
    EXPECT_EQ(sender.EstimateSeconds(c.bytes), c.seconds) << c.speed << " " << c.bytes;
  }
}

TEST(SenderQueriesTest, AFileThatCannotBeReadIsNoSend) {
  FakeClock clock;
  FakeSerialPort port;
  port.open = true;
  Sender sender(port, clock);
  int starts = 0, ends = 0;
  sender.SetStatusProc([&](const FileSendProgress&, bool starting, bool ending) {
    starts += starting;
    ends += ending;
  });
  sender.SetFile("/no/such/file");
  EXPECT_EQ(sender.Transmit(), SendStatus::kNoFile);
  EXPECT_EQ(port.sent, "");  // nothing reached the caller
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(ends, 1);
}

}  // namespace
}  // namespace tallyon::zmodem
