// The shared part of the caller's line over a scripted device: what a pty or a
// socket cannot show (modem lines, a write that finds the caller gone).
#include "platform/buffered_port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/idle_line_device.h"

namespace tallyon {
namespace {

// The port owns its device, so a test cannot reach it directly. Both hold a reference to this
// struct instead: the test sets up the device's behaviour here and reads back what it did.
struct Script {
  std::string input;          // what the caller has sent and the device holds
  std::string written;        // what reached the device
  std::size_t takes = 1 << 20;  // bytes the device takes before it is full
  bool write_gone = false;    // the next write finds the other end gone
  std::vector<bool> rts;      // every RTS change
  int writes = 0;
  bool double_ff = false;     // FFh goes out doubled, as on a telnet line
};

class ScriptedLine final : public testing::IdleLineDevice {
 public:
  explicit ScriptedLine(Script& script) : s_(script) {}
  LineIo Read(std::uint8_t* bytes, std::size_t count) override {
    // The second LineIo field says that nothing can be moved just now, the third that the other
    // end is gone.
    if (s_.input.empty()) return LineIo{0, true, false, false};
    std::size_t n = std::min(count, s_.input.size());
    s_.input.copy(reinterpret_cast<char*>(bytes), n);
    s_.input.erase(0, n);
    return LineIo{n, false, false, false};
  }
  LineIo Write(const iovec* spans, int span_count) override {
    ++s_.writes;
    if (s_.write_gone) return LineIo{0, false, true, false};
    std::size_t total = 0;
    // Stops in the middle of a span once the allowance is used up, so the port must keep the
    // unwritten rest and offer it again.
    for (int i = 0; i < span_count && s_.takes > 0; ++i) {
      std::size_t n = std::min(spans[i].iov_len, s_.takes);
      s_.written.append(static_cast<const char*>(spans[i].iov_base), n);
      s_.takes -= n;
      total += n;
    }
    return LineIo{total, total == 0, false, false};
  }
  // Both output bytes are filled in, but the returned count says how many of them belong to the
  // line form.
  std::size_t Encode(std::uint8_t b, std::uint8_t out[kMaxEncodedBytes]) const override {
    out[0] = out[1] = b;
    return s_.double_ff && b == 0xFF ? 2 : 1;
  }
  std::size_t MaxEncoded() const override { return s_.double_ff ? 2 : 1; }
  // Length of the leading stretch that goes out unchanged; it is 0 when the first byte is a
  // doubled FFh.
  std::size_t PlainRun(const std::uint8_t* bytes, std::size_t count) const override {
    if (!s_.double_ff) return count;
    std::size_t run = 0;
    while (run < count && bytes[run] != 0xFF) ++run;
    return run;
  }
  bool HasModemLines() const override { return true; }
  void DropInput() override { s_.input.clear(); }
  std::uint32_t Speed() override { return 38400; }
  bool SetRts(bool on) override {
    // Every call is recorded, even one that repeats the current state, so the tests also catch
    // needless RTS changes.
    s_.rts.push_back(on);
    return true;
  }

 private:
  Script& s_;
};

class ScriptedPort final : public BufferedPort {
 public:
  explicit ScriptedPort(Script& script) : script_(script) {}

 protected:
  OpenStatus OpenDevice(int, std::unique_ptr<LineDevice>& device) override {
    device = std::make_unique<ScriptedLine>(script_);
    return OpenStatus::kOk;
  }

 private:
  Script& script_;
};

class BufferedPortTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(port_.Open(1, kPortBufferSize, kPortBufferSize), OpenStatus::kOk); }
  Script script_;
  ScriptedPort port_{script_};
};

TEST_F(BufferedPortTest, RtsDropsAtFullAndRisesAtResume) {
  (void)port_.SetFlowControl(kFlowFull, kFlowResume);
  script_.input = std::string(4500, 'i');
  port_.Pump();
  ASSERT_EQ(script_.rts, std::vector<bool>{false});
  // The door reads down to just above the resume mark: RTS stays down.
  for (int i = 0; i < 4500 - 501; ++i) port_.ReadByte();
  EXPECT_EQ(script_.rts, std::vector<bool>{false});
  port_.ReadByte();  // 500 left
  EXPECT_EQ(script_.rts, (std::vector<bool>{false, true}));
}

TEST_F(BufferedPortTest, FlushInputRaisesRtsAgain) {
  (void)port_.SetFlowControl(kFlowFull, kFlowResume);
  script_.input = std::string(6000, 'i');
  port_.Pump();
  EXPECT_EQ(script_.input.size(), 1000u);  // the queue holds 5000, the device the rest
  (void)port_.FlushInput();
  EXPECT_EQ(script_.rts, (std::vector<bool>{false, true}));
  EXPECT_FALSE(port_.ByteAvailable());
}

TEST_F(BufferedPortTest, NoFlowControlUntilAsked) {
  script_.input = std::string(4500, 'i');
  port_.Pump();
  EXPECT_TRUE(script_.rts.empty());
}

TEST_F(BufferedPortTest, QueuedOutputGoesOutInFewWrites) {
  for (int i = 0; i < 1000; ++i) (void)port_.SendByte('o');
  EXPECT_EQ(script_.writes, 0);  // queued, not written byte by byte
  port_.Pump();
  EXPECT_EQ(script_.writes, 1);
  EXPECT_EQ(script_.written, std::string(1000, 'o'));
}

TEST_F(BufferedPortTest, FullQueueRefusesAndKeepsWhatItHas) {
  script_.takes = 0;
  int sent = 0;
  while (port_.TransmitReady()) {
    ASSERT_EQ(port_.SendByte(static_cast<std::uint8_t>(sent)), PortStatus::kOk);
    ++sent;
  }
  EXPECT_EQ(sent, static_cast<int>(kPortBufferSize));
  EXPECT_EQ(port_.SendByte('x'), PortStatus::kQueueFull);
  script_.takes = 1 << 20;
  port_.Pump();
  ASSERT_EQ(script_.written.size(), kPortBufferSize);
  EXPECT_EQ(static_cast<std::uint8_t>(script_.written[4999]), 4999 & 0xFF);
}

TEST_F(BufferedPortTest, WriteToAGoneCallerIsALostCarrier) {
  (void)port_.SendByte('a');
  script_.write_gone = true;
  port_.Pump();
  EXPECT_FALSE(port_.CarrierPresent());
  EXPECT_TRUE(port_.TransmitReady());
  EXPECT_EQ(port_.SendByte('b'), PortStatus::kLineGone);
  EXPECT_TRUE(port_.TransmitterEmpty());
}

TEST_F(BufferedPortTest, BlocksGoInAsTheQueueTakesThemAndOutWhole) {
  script_.takes = 0;
  std::string block;
  // The pattern repeats only after 256 bytes, so lost or swapped stretches show in the comparison.
  for (int i = 0; i < 7000; ++i) block.push_back(static_cast<char>(i * 7));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(block.data());
  std::size_t taken = port_.SendBlock(bytes, block.size());
  EXPECT_EQ(taken, kPortBufferSize);  // the rest waits for room
  EXPECT_FALSE(port_.TransmitReady());
  script_.takes = 1 << 20;
  port_.Pump();
  // The first call took 5000 of the 7000 bytes; this one continues at that offset with the other
  // 2000.
  taken += port_.SendBlock(bytes + taken, block.size() - taken);
  EXPECT_EQ(taken, block.size());
  port_.Pump();
  EXPECT_TRUE(script_.written == block);

  script_.input = "abcdef";
  std::uint8_t got[4];
  ASSERT_EQ(port_.ReadBlock(got, 4), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 4), "abcd");
  // A short read returns what there is, 2 of the 4 bytes asked for, and an empty line gives 0
  // without waiting.
  EXPECT_EQ(port_.ReadBlock(got, 4), 2u);
  EXPECT_EQ(port_.ReadBlock(got, 4), 0u);
}

TEST_F(BufferedPortTest, BlocksWithBytesOfLongerLineFormsGoOutEncodedInOrder) {
  script_.double_ff = true;
  script_.takes = 0;
  std::string block, expected;
  for (int i = 0; i < 9000; ++i) {
    // i * 3 also gives FFh now and then, as at i = 85, where it is 255. The expected text
    // therefore doubles by the byte's value and not by its index.
    char c = static_cast<char>(i % 251 == 0 ? 0xFF : i * 3);
    block.push_back(c);
    expected.push_back(c);
    if (c == '\xff') expected.push_back(c);
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(block.data());
  std::size_t taken = 0;
  // The first pass fills the queue while the device takes nothing. Each later allowance of 1777
  // bytes is odd, so a write can end between the two halves of a doubled FFh.
  while (taken < block.size()) {
    taken += port_.SendBlock(bytes + taken, block.size() - taken);
    script_.takes = 1777;  // the line takes a little at a time
    port_.Pump();
  }
  script_.takes = 1 << 20;
  port_.Pump();
  EXPECT_TRUE(script_.written == expected);
}

TEST_F(BufferedPortTest, BlockToAGoneCallerIsDropped) {
  script_.write_gone = true;
  (void)port_.SendByte('a');
  port_.Pump();
  const std::uint8_t bytes[3] = {'x', 'y', 'z'};
  EXPECT_EQ(port_.SendBlock(bytes, 3), 3u);
  EXPECT_EQ(port_.SendByte('w'), PortStatus::kLineGone);
}

}  // namespace
}  // namespace tallyon
