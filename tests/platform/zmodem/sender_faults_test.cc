#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/zmodem/sender.h"
#include "platform/zmodem/zmodem_test_line.h"
#include "support/host_dir.h"
#include "support/line_relay.h"
#include "support/rz_receiver.h"

namespace tallyon::zmodem {
namespace {

using testing::KindName;
using testing::kRzArgs;
using testing::LineKind;
using testing::RandomBytes;
using testing::RzReceiver;
using testing::TempDir;
using testing::TestLine;

const LineKind kKinds[] = {LineKind::kPty, LineKind::kTelnet};

TEST(SenderFaultsTest, ResumedSendSendsOnlyTheRest) {
  const std::string content = RandomBytes(300000, 7);
  const std::size_t partial = 123456;
  for (LineKind kind : kKinds) {
    SCOPED_TRACE(KindName(kind));
    TempDir source;
    source.WriteFile("RESUME.BIN", content);
    TestLine line(kind);
    std::vector<std::string> args = kRzArgs;
    args.push_back("-r");
    RzReceiver rz(line.receiver_fd(), args);
    rz.dir().WriteFile("RESUME.BIN", content.substr(0, partial));
    SystemClock clock;
    Sender sender(line.port(), clock);
    sender.SetFile(source.path() + "RESUME.BIN");
    std::int32_t first_transferred = -1;
    sender.SetStatusProc([&](const FileSendProgress& p, bool, bool) {
      if (first_transferred < 0 && p.StartPosition() > 0) first_transferred = p.BytesTransferred();
    });
    EXPECT_EQ(sender.Transmit(), SendStatus::kOk);
    EXPECT_EQ(rz.Wait(testing::kPatientMs), 0) << rz.Log();
    // rz resumes at a block boundary of what it has.
    EXPECT_GT(sender.StartPosition(), static_cast<std::int32_t>(partial) - 8192);
    EXPECT_LE(sender.StartPosition(), static_cast<std::int32_t>(partial));
    EXPECT_GE(first_transferred, sender.StartPosition());
    EXPECT_TRUE(rz.dir().ReadFile("RESUME.BIN") == content);
  }
}

TEST(SenderFaultsTest, AbortMidTransferEndsTheReceiverCleanly) {
  const std::string content = RandomBytes(4 << 20, 8);
  for (LineKind kind : kKinds) {
    SCOPED_TRACE(KindName(kind));
    TempDir source;
    source.WriteFile("BIG.BIN", content);
    TestLine line(kind);
    RzReceiver rz(line.receiver_fd(), kRzArgs);
    SystemClock clock;
    Sender sender(line.port(), clock);
    sender.SetFile(source.path() + "BIG.BIN");
    bool ended_reported = false;
    sender.SetAbortTest([&] { return sender.BytesTransferred() > 200000; });
    sender.SetStatusProc([&](const FileSendProgress&, bool, bool ending) {
      ended_reported = ended_reported || ending;
    });
    EXPECT_EQ(sender.Transmit(), SendStatus::kAborted);
    EXPECT_TRUE(ended_reported);
    int rz_exit = rz.Wait(testing::kPatientMs);
    EXPECT_NE(rz_exit, -1) << "rz still waits";
    EXPECT_NE(rz_exit, 0);
    EXPECT_LT(rz.dir().ReadFile("BIG.BIN").size(), content.size());
  }
}

TEST(SenderFaultsTest, ReceiverThatNeverAnswersEndsTheSendWithinItsTimeOuts) {
  for (LineKind kind : kKinds) {
    SCOPED_TRACE(KindName(kind));
    TempDir source;
    source.WriteFile("A.ZIP", "data");
    TestLine line(kind);
    // Reads everything and says nothing.
    std::atomic<bool> stop{false};
    int fd = line.receiver_fd();
    std::thread sink([&] {
      char buffer[4096];
      while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0 && ::read(fd, buffer, sizeof buffer) <= 0) return;
      }
    });
    SystemClock clock;
    Sender sender(line.port(), clock, SendOptions{200, 3});
    sender.SetFile(source.path() + "A.ZIP");
    EXPECT_EQ(sender.Transmit(), SendStatus::kTimedOut);
    EXPECT_GE(sender.ErrorCount(), 2);
    stop = true;
    sink.join();
  }
}

TEST(SenderFaultsTest, LineThatTakesNothingEndsTheSend) {
  // A pty whose other end is open but never read: the output queue fills and stays full.
  const std::string content = RandomBytes(1 << 20, 9);
  TempDir source;
  source.WriteFile("STUCK.BIN", content);
  TestLine line(LineKind::kPty);
  // Answers as rz would up to the first data, then reads no more.
  int fd = line.receiver_fd();
  std::thread receiver([&] {
    std::string seen;
    auto write_hex = [&](const Header& h) {
      Bytes out;
      AppendHexHeader(h, out);
      testing::WriteAll(fd, std::string(out.begin(), out.end()));
    };
    seen = testing::ReadFor(fd, 24, testing::kPatientMs);
    write_hex(FlagsHeader(kZrinit, kCanFdx | kCanOvio | kCanFc32));
    seen = testing::ReadSome(fd, 4096, testing::kPatientMs);
    write_hex(PositionHeader(kZrpos, 0));
  });
  SystemClock clock;
  Sender sender(line.port(), clock, SendOptions{200, 3});
  sender.SetFile(source.path() + "STUCK.BIN");
  EXPECT_EQ(sender.Transmit(), SendStatus::kTimedOut);
  receiver.join();
}

TEST(SenderFaultsTest, ReceiverThatAnswersZrinitTwiceGetsTheFileOnce) {
  // rz sends ZRINIT when it starts and again for the sender's ZRQINIT, which may
  // come after the sender's ZFILE.
  TempDir source;
  source.WriteFile("ONCE.BIN", RandomBytes(5000, 12));
  TestLine line(LineKind::kPty);
  int fd = line.receiver_fd();
  int files = 0;
  std::thread receiver([&] {
    Bytes rinit, rpos;
    AppendHexHeader(FlagsHeader(kZrinit, kCanFdx | kCanOvio | kCanFc32), rinit);
    AppendHexHeader(PositionHeader(kZrpos, 0), rpos);
    const std::string once(rinit.begin(), rinit.end());
    const std::string zfile = "*\x18" "C\x04", zdata = "*\x18" "C\x0a";
    testing::ReadFor(fd, 24, testing::kPatientMs);  // "rz\r" and ZRQINIT
    testing::WriteAll(fd, once);
    std::string seen = testing::ReadUntil(fd, zfile, testing::kPatientMs);
    // The second ZRINIT comes after the ZFILE, then the answer to it: a sender that
    // took the late ZRINIT for a new session offers the file again before its data.
    testing::WriteAll(fd, once);
    testing::WriteAll(fd, std::string(rpos.begin(), rpos.end()));
    seen += testing::ReadUntil(fd, zdata, testing::kPatientMs);
    for (std::size_t at = seen.find(zfile); at != std::string::npos; at = seen.find(zfile, at + 1)) {
      ++files;
    }
    testing::WriteAll(fd, "\x18\x18\x18\x18\x18\x08\x08");
  });
  SystemClock clock;
  Sender sender(line.port(), clock, SendOptions{testing::kPatientMs, 3});
  sender.SetFile(source.path() + "ONCE.BIN");
  EXPECT_EQ(sender.Transmit(), SendStatus::kCancelled);
  receiver.join();
  EXPECT_EQ(files, 1);
}

// A receiver of our own on the far end, for what rz cannot be asked to do: it says
// it has a buffer of `buffer` bytes, and records every data subpacket.
class BufferedReceiver {
 public:
  BufferedReceiver(int fd, std::uint16_t buffer) : fd_(fd), buffer_(buffer) {}

  struct Subpacket {
    std::uint32_t position;  // of its first byte
    std::size_t size;
    std::uint8_t end;
  };
  std::vector<Subpacket> subpackets;
  std::string data;

  void Run() {
    testing::ReadFor(fd_, 24, testing::kPatientMs);  // "rz\r" and ZRQINIT
    Header rinit = FlagsHeader(kZrinit, kCanFdx | kCanOvio | kCanFc32);
    rinit.bytes[0] = static_cast<std::uint8_t>(buffer_);
    rinit.bytes[1] = static_cast<std::uint8_t>(buffer_ >> 8);
    Answer(rinit);
    for (int reads = 0; reads < 10000; ++reads) {
      const std::string got = testing::ReadSome(fd_, 4096, testing::kPatientMs);
      if (got.empty()) return;
      for (char c : got) {
        if (!Feed(static_cast<std::uint8_t>(c))) return;
      }
    }
  }

 private:
  void Answer(const Header& h) {
    Bytes out;
    AppendHexHeader(h, out);
    testing::WriteAll(fd_, std::string(out.begin(), out.end()));
  }
  // False once the session is over.
  bool Feed(std::uint8_t b) {
    if (!in_subpacket_) {
      Reply r = parser_.Feed(b);
      if (r.kind != ReplyKind::kHeader) return true;
      const Header& h = r.header;
      if (h.type == kZfile || h.type == kZdata) {
        in_subpacket_ = true;
        in_file_info_ = h.type == kZfile;
        position_ = h.Position();
        piece_.clear();
      } else if (h.type == kZeof) {
        Answer(FlagsHeader(kZrinit, kCanFdx | kCanOvio | kCanFc32));
      } else if (h.type == kZfin) {
        Answer(Header{kZfin, {}});
        return false;
      }
      return true;
    }
    // Inside a subpacket: escaped bytes up to ZDLE and its end, then four CRC bytes.
    if (crc_left_ > 0) {
      if (b == kZdle) return true;
      if (--crc_left_ == 0) EndSubpacket();
      return true;
    }
    if (after_zdle_) {
      after_zdle_ = false;
      if (b >= kZcrce && b <= kZcrcw) {
        end_ = b;
        crc_left_ = 4;
        return true;
      }
      piece_.push_back(static_cast<char>(b == kZrub1 ? 0xFF : b == kZrub0 ? 0x7F : b ^ 0x40));
      return true;
    }
    if (b == kZdle) {
      after_zdle_ = true;
    } else if ((b & 0x7F) != kXon && (b & 0x7F) != kXoff) {
      piece_.push_back(static_cast<char>(b));
    }
    return true;
  }
  void EndSubpacket() {
    if (in_file_info_) {
      in_subpacket_ = false;
      Answer(PositionHeader(kZrpos, 0));
      return;
    }
    subpackets.push_back({position_, piece_.size(), end_});
    data += piece_;
    position_ += static_cast<std::uint32_t>(piece_.size());
    piece_.clear();
    if (end_ == kZcrcw || end_ == kZcrce) in_subpacket_ = false;
    if (end_ == kZcrcw || end_ == kZcrcq) Answer(PositionHeader(kZack, position_));
  }

  int fd_;
  std::uint16_t buffer_;
  ReplyParser parser_;
  bool in_subpacket_ = false, in_file_info_ = false, after_zdle_ = false;
  int crc_left_ = 0;
  std::uint8_t end_ = 0;
  std::uint32_t position_ = 0;
  std::string piece_;
};

TEST(SenderFaultsTest, ReceiverBufferSizeEndsFramesWithZcrcw) {
  const std::string content = RandomBytes(20000, 13);
  TempDir source;
  source.WriteFile("BUF.BIN", content);
  TestLine line(LineKind::kPty);
  BufferedReceiver receiver(line.receiver_fd(), 2048);
  std::thread thread([&] { receiver.Run(); });
  SystemClock clock;
  Sender sender(line.port(), clock, SendOptions{testing::kPatientMs, 3});
  sender.SetFile(source.path() + "BUF.BIN");
  EXPECT_EQ(sender.Transmit(), SendStatus::kOk);
  thread.join();
  EXPECT_TRUE(receiver.data == content);
  // No frame runs past the buffer without a ZCRCW, and one ends every 2048 bytes.
  std::uint32_t frame_start = 0;
  for (const auto& s : receiver.subpackets) {
    EXPECT_LE(s.position + s.size - frame_start, 2048u) << s.position;
    if (s.end == kZcrcw) {
      EXPECT_TRUE((s.position + s.size) % 2048 == 0 || s.position + s.size == content.size());
      frame_start = static_cast<std::uint32_t>(s.position + s.size);
    }
  }
  ASSERT_FALSE(receiver.subpackets.empty());
  EXPECT_EQ(receiver.subpackets.back().end, kZcrce);
}

TEST(SenderFaultsTest, BlocksGrowToEightKilobytesOnACleanLine) {
  const std::string content = RandomBytes(300000, 14);
  TempDir source;
  source.WriteFile("GROW.BIN", content);
  TestLine line(LineKind::kPty);
  BufferedReceiver receiver(line.receiver_fd(), 0);
  std::thread thread([&] { receiver.Run(); });
  SystemClock clock;
  Sender sender(line.port(), clock, SendOptions{testing::kPatientMs, 3});
  sender.SetFile(source.path() + "GROW.BIN");
  EXPECT_EQ(sender.Transmit(), SendStatus::kOk);
  thread.join();
  EXPECT_TRUE(receiver.data == content);
  ASSERT_GT(receiver.subpackets.size(), 2u);
  EXPECT_EQ(receiver.subpackets.front().size, 1024u);
  std::size_t largest = 0;
  for (std::size_t i = 0; i + 1 < receiver.subpackets.size(); ++i) {
    largest = std::max(largest, receiver.subpackets[i].size);
    // Streamed: no ZACK waited for, only asked for now and then.
    EXPECT_TRUE(receiver.subpackets[i].end == kZcrcg || receiver.subpackets[i].end == kZcrcq) << i;
  }
  EXPECT_EQ(largest, 8192u);
  EXPECT_EQ(receiver.subpackets.back().end, kZcrce);
}

TEST(SenderFaultsTest, ReceiverThatKeepsGoingBackEndsTheSend) {
  // Answers every bit of data with ZRPOS 0, as on a line that never gets a subpacket
  // through.
  TempDir source;
  source.WriteFile("BACK.BIN", RandomBytes(100000, 15));
  TestLine line(LineKind::kPty);
  int fd = line.receiver_fd();
  std::atomic<bool> stop{false};
  std::thread receiver([&] {
    Bytes rinit, rpos;
    AppendHexHeader(FlagsHeader(kZrinit, kCanFdx | kCanOvio | kCanFc32), rinit);
    AppendHexHeader(PositionHeader(kZrpos, 0), rpos);
    testing::ReadFor(fd, 24, testing::kPatientMs);
    testing::WriteAll(fd, std::string(rinit.begin(), rinit.end()));
    while (!stop) {
      if (testing::ReadSome(fd, 65536, 100).empty()) continue;
      testing::WriteAll(fd, std::string(rpos.begin(), rpos.end()));
    }
  });
  SystemClock clock;
  Sender sender(line.port(), clock, SendOptions{testing::kPatientMs, 3});
  sender.SetFile(source.path() + "BACK.BIN");
  EXPECT_EQ(sender.Transmit(), SendStatus::kTooManyErrors);
  EXPECT_GE(sender.ErrorCount(), 25);
  stop = true;
  receiver.join();
}

TEST(SenderFaultsTest, AReceiverThatRewindsToEverNewPlacesIsStopped) {
  // Two places forward, one back, after every 128 KiB it reads (or when nothing
  // came for a moment): each ZRPOS asks for a place it did not ask for before, so
  // only the bound on what is sent stops it.
  const std::string content = RandomBytes(2 << 20, 16);
  TempDir source;
  source.WriteFile("REWIND.BIN", content);
  TestLine line(LineKind::kPty);
  int fd = line.receiver_fd();
  std::atomic<bool> stop{false};
  std::thread receiver([&] {
    Bytes rinit;
    AppendHexHeader(FlagsHeader(kZrinit, kCanFdx | kCanOvio | kCanFc32), rinit);
    testing::ReadFor(fd, 24, 3000);
    testing::WriteAll(fd, std::string(rinit.begin(), rinit.end()));
    std::size_t got = 0;
    std::uint32_t place = 0;
    for (int n = 0; !stop;) {
      const std::size_t part = testing::ReadSome(fd, 65536, 100).size();
      got += part;
      if (got < (128u << 10) && part > 0) continue;
      got = 0;
      place = n++ % 3 == 2 ? place - 1000 : place + 2000;
      Bytes rpos;
      AppendHexHeader(PositionHeader(kZrpos, place), rpos);
      testing::WriteAll(fd, std::string(rpos.begin(), rpos.end()));
    }
  });
  SystemClock clock;
  Sender sender(line.port(), clock, SendOptions{2000, 3});
  sender.SetFile(source.path() + "REWIND.BIN");
  EXPECT_EQ(sender.Transmit(), SendStatus::kTooManyErrors);
  stop = true;
  receiver.join();
}

TEST(SenderFaultsTest, CarrierLossEndsTheSend) {
  const std::string content = RandomBytes(4 << 20, 10);
  for (LineKind kind : kKinds) {
    SCOPED_TRACE(KindName(kind));
    TempDir source;
    source.WriteFile("BIG.BIN", content);
    TestLine line(kind);
    auto rz = std::make_unique<RzReceiver>(line.receiver_fd(), kRzArgs);
    SystemClock clock;
    Sender sender(line.port(), clock);
    sender.SetFile(source.path() + "BIG.BIN");
    bool hung_up = false;
    sender.SetAbortTest([&] {
      if (!hung_up && sender.BytesTransferred() > 200000) {
        hung_up = true;
        rz->Wait(0);  // killed
        line.HangUpReceiver();
      }
      return false;
    });
    EXPECT_EQ(sender.Transmit(), SendStatus::kCarrierLost);
    EXPECT_TRUE(hung_up);
  }
}

TEST(SenderFaultsTest, NoisyLineStillDeliversTheFileIntact) {
  // On a serial line noise is real: the file must arrive. On a socket bytes arrive
  // intact unless the path is broken; there the first error may meet all that the
  // connection's buffers hold, and the send may end in a clean failure instead:
  // both ends give up, none waits for ever.
  const std::string content = RandomBytes(400000, 11);
  for (LineKind kind : kKinds) {
    SCOPED_TRACE(KindName(kind));
    TempDir source;
    source.WriteFile("NOISY.BIN", content);
    TestLine line(kind);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    RzReceiver rz(pair[1], {"-q", "-y", "-t", "10"});  // rz asks again after 1 s
    ::close(pair[1]);
    SystemClock clock;
    Sender sender(line.port(), clock, SendOptions{200, 20});
    sender.SetFile(source.path() + "NOISY.BIN");
    int damaged = 0;
    int rz_exit = -1;
    SendStatus status = SendStatus::kNotRun;
    {
      testing::LineRelay relay(line.receiver_fd(), pair[0], {20000, 30000, 1000, 0});
      status = sender.Transmit();
      rz_exit = rz.Wait(testing::kPatientMs);
      damaged = relay.damaged();
    }
    ::close(pair[0]);
    EXPECT_GT(damaged, 10);
    EXPECT_GT(sender.ErrorCount(), 0);
    EXPECT_NE(rz_exit, -1) << "rz still waits";
    if (kind == LineKind::kPty || status == SendStatus::kOk) {
      EXPECT_EQ(status, SendStatus::kOk);
      EXPECT_EQ(rz_exit, 0) << rz.Log();
      EXPECT_TRUE(rz.dir().ReadFile("NOISY.BIN") == content);
    }
  }
}

}  // namespace
}  // namespace tallyon::zmodem
