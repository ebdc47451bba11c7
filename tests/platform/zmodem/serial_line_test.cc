// The sender on a simulated serial line (sim_line.h): sends of minutes at 300 to
// 115200 bps, clean and noisy, to a receiver that checks every subpacket, in
// milliseconds on a fake clock.
#include <gtest/gtest.h>

#include <string>

#include "platform/zmodem/sender.h"
#include "platform/zmodem/sim_line.h"
#include "support/host_dir.h"
#include "support/rz_receiver.h"

namespace tallyon::zmodem {
namespace {

struct Run {
  SendStatus status = SendStatus::kNotRun;
  std::int64_t ms = 0;
};

Run SendOn(sim::Line& line, const std::string& content, SendOptions options = {}) {
  testing::TempDir dir;
  dir.WriteFile("FILE.BIN", content);
  Sender sender(line, line.clock, options, &line);
  sender.SetFile(dir.path() + "FILE.BIN");
  const std::int64_t start = line.clock.elapsed_ms;
  const SendStatus status = sender.Transmit();
  return {status, line.clock.elapsed_ms - start};
}

TEST(SerialLineTest, EveryRateGetsTheFileOnceAtTheLinesPace) {
  struct Case {
    std::uint32_t bps;
    std::size_t size;
    sim::Line::Kind kind;
    std::uint32_t said_bps = 0;  // what the port says of the line's speed
  };
  using Kind = sim::Line::Kind;
  for (const Case& c : {Case{300, 4096, Kind::kTty}, Case{2400, 24 << 10, Kind::kTty},
                        Case{9600, 96 << 10, Kind::kTty}, Case{38400, 192 << 10, Kind::kTty},
                        Case{115200, 512 << 10, Kind::kTty}, Case{2400, 24 << 10, Kind::kPty},
                        Case{9600, 96 << 10, Kind::kPty}, Case{115200, 512 << 10, Kind::kPty},
                        Case{2400, 24 << 10, Kind::kPty, 38400},
                        Case{19200, 96 << 10, Kind::kPty, 38400}}) {
    SCOPED_TRACE(std::to_string(c.bps) + (c.kind == Kind::kPty ? " pty" : "") + " says " +
                 std::to_string(c.said_bps));
    const std::string content = testing::RandomBytes(c.size, c.bps);
    sim::Receiver receiver({});
    sim::Line line(c.bps, receiver, {}, c.kind);
    line.said_bps = c.said_bps;
    EXPECT_EQ(SendOn(line, content).status, SendStatus::kOk);
    EXPECT_TRUE(receiver.data() == content);
    EXPECT_TRUE(receiver.ended());
    EXPECT_EQ(receiver.timeouts(), 0);
    EXPECT_EQ(receiver.zfiles(), 1);
    EXPECT_EQ(receiver.zdata().size(), 1u);  // never sent twice, not even in part
    // Random data costs about 3 % in escapes and framing; nothing else goes.
    EXPECT_LE(line.wire_bytes, content.size() * 104 / 100 + 512);
    // The line never runs dry while the data flows: the sender is at the framing
    // limit.
    EXPECT_LE(line.idle_data_ms, line.data_ms / 100) << line.data_ms;
  }
}

TEST(SerialLineTest, AZrposForAPlaceGetsTheDataFromThatPlace) {
  const std::string content = testing::RandomBytes(40000, 3);
  for (std::uint32_t at : {1u, 5000u, 39999u, 40000u}) {
    SCOPED_TRACE(at);
    sim::Receiver receiver({.resume_at = at});
    sim::Line line(9600, receiver);
    EXPECT_EQ(SendOn(line, content).status, SendStatus::kOk);
    ASSERT_FALSE(receiver.zdata().empty());
    EXPECT_EQ(receiver.zdata().front(), at);
    EXPECT_EQ(receiver.wrong_zdata(), 0);
    EXPECT_TRUE(receiver.data() == content.substr(at));
    EXPECT_TRUE(receiver.ended());
  }
}

TEST(SerialLineTest, NoiseThatAReceiverSurvivesStillDeliversTheFileWhole) {
  struct Case {
    const char* what;
    sim::Noise noise;
  };
  const Case cases[] = {
      {"a flip in 4 KiB", {.flip_every = 4096}},
      {"a flip in 8 KiB", {.flip_every = 8192}},
      {"a flip in 16 KiB", {.flip_every = 16384}},
      {"bursts of 32 bytes", {.burst_every = 16384, .burst_length = 32}},
      {"dropped bytes", {.drop_every = 8192}},
  };
  const std::string content = testing::RandomBytes(96 << 10, 5);
  for (std::uint32_t bps : {2400u, 19200u, 115200u}) {
    for (const Case& c : cases) {
      for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(std::to_string(bps) + " " + c.what + " seed " + std::to_string(seed));
        sim::Noise noise = c.noise;
        noise.seed = seed;
        sim::Receiver receiver({});
        sim::Line line(bps, receiver, noise);
        const std::string file = bps == 2400 ? content.substr(0, 24 << 10) : content;
        EXPECT_EQ(SendOn(line, file).status, SendStatus::kOk);
        EXPECT_FALSE(receiver.gave_up()) << "garbage after a ZRPOS";
        EXPECT_TRUE(receiver.data() == file);
        // A ZRPOS takes effect at once: the data that went in vain is a small part.
        EXPECT_LE(line.wire_bytes, file.size() * 3 / 2 + 4096);
      }
    }
  }
}

TEST(SerialLineTest, AReceiverThatGoesSilentCostsAtMostAWindowEachTry) {
  const std::string content = testing::RandomBytes(200 << 10, 6);
  for (std::uint32_t bps : {2400u, 38400u, 115200u}) {
    SCOPED_TRACE(bps);
    sim::Receiver receiver({.silent_after = 16 << 10});
    sim::Line line(bps, receiver);
    SendOptions options;
    options.reply_timeout_ms = 5000;
    options.retries = 3;
    EXPECT_EQ(SendOn(line, content, options).status, SendStatus::kTimedOut);
    // A window is a second of the line or three of the largest subpackets (8 KiB
    // at most).
    const std::size_t window = std::max<std::size_t>(bps / 10, 3 * 8192);
    EXPECT_LE(receiver.data().size(), (16u << 10) + window + 8192);
    EXPECT_LE(line.wire_bytes, (16u << 10) + options.retries * (window + 8192) * 11 / 10);
  }
}

TEST(SerialLineTest, AfterTheReceiverCancelsLittleMoreReachesIt) {
  const std::string content = testing::RandomBytes(200 << 10, 7);
  for (std::uint32_t bps : {2400u, 9600u, 115200u}) {
    SCOPED_TRACE(bps);
    sim::Receiver receiver({.cancel_after = 8 << 10});
    sim::Line line(bps, receiver);
    EXPECT_EQ(SendOn(line, content).status, SendStatus::kCancelled);
    // The FIFO, and what left while the cancel came back and the sender woke: the
    // driver's queue is dropped.
    const std::size_t rate = bps / 10;
    EXPECT_LE(receiver.after_cancel(), sim::Line::kFifo + 40 + rate / 10);
  }
}

TEST(SerialLineTest, OnAConnectionLittleWaitsUnsentAheadOfACancel) {
  // 1 MB/s and a sending buffer of megabytes: what the connection has not sent is
  // kept small, so that what follows a cancel either way is little.
  const std::string content = testing::RandomBytes(4 << 20, 8);
  const std::uint32_t bps = 10'000'000;
  {
    SCOPED_TRACE("the receiver cancels");
    sim::Receiver receiver({.cancel_after = 512 << 10});
    sim::Line line(bps, receiver, {}, sim::Line::Kind::kConnection);
    EXPECT_EQ(SendOn(line, content).status, SendStatus::kCancelled);
    EXPECT_LE(receiver.after_cancel(), (64u << 10) + bps / 10 / 10);  // and a tenth of a second
  }
  {
    SCOPED_TRACE("the sysop's ESC");
    sim::Receiver receiver({});
    sim::Line line(bps, receiver, {}, sim::Line::Kind::kConnection);
    testing::TempDir dir;
    dir.WriteFile("FILE.BIN", content);
    Sender sender(line, line.clock, {}, &line);
    sender.SetFile(dir.path() + "FILE.BIN");
    std::int64_t esc_at = -1;
    sender.SetAbortTest([&] {
      if (esc_at < 0 && receiver.data().size() >= (512u << 10)) esc_at = line.clock.elapsed_ms;
      return esc_at >= 0;
    });
    EXPECT_EQ(sender.Transmit(), SendStatus::kAborted);
    EXPECT_TRUE(receiver.cancelled());
    EXPECT_LE(receiver.cancelled_at() - esc_at, 200);
    EXPECT_LT(receiver.data().size(), (1u << 20));
  }
}

}  // namespace
}  // namespace tallyon::zmodem
