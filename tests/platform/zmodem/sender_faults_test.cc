#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/signals.h"
#include "platform/zmodem/sender.h"
#include "platform/zmodem/zmodem_test_line.h"
#include "support/host_dir.h"
#include "support/line_relay.h"
#include "support/rz_receiver.h"

namespace tallyon::zmodem {
namespace {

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

// Writes `h` as a hex header to the sender.
void WriteHex(int fd, const Header& h) {
  Bytes out;
  AppendHexHeader(h, out);
  testing::WriteAll(fd, std::string(out.begin(), out.end()));
}

// rz's ZRINIT: full duplex, overlapped I/O, CRC-32.
Header RzInit() { return FlagsHeader(kZrinit, kCanFdx | kCanOvio | kCanFc32); }

// Takes "rz\r" and the sender's ZRQINIT, within `ms`, and answers as rz does.
void AnswerTheStart(int fd, int ms = testing::kPatientMs) {
  testing::ReadFor(fd, 24, ms);
  WriteHex(fd, RzInit());
}

struct OwnSend {
  SendStatus status = SendStatus::kNotRun;
  std::uint16_t errors = 0;
};

// Sends `content` as `name` over a line of `kind` whose far end is a receiver of the
// test's own: `receiver` runs on a thread with the receiver's end and a flag that is
// set once the send is over, and is waited for.
OwnSend SendToOwnReceiver(LineKind kind, const std::string& name, const std::string& content,
                          SendOptions options,
                          const std::function<void(int fd, const std::atomic<bool>& over)>& receiver) {
  TempDir source;
  source.WriteFile(name, content);
  TestLine line(kind);
  std::atomic<bool> over{false};
  std::thread thread([&receiver, &over, fd = line.receiver_fd()] { receiver(fd, over); });
  SystemClock clock;
  Sender sender(line.port(), clock, options);
  sender.SetFile(source.path() + name);
  const OwnSend sent{sender.Transmit(), sender.ErrorCount()};
  over = true;
  thread.join();
  return sent;
}

TEST(SenderFaultsTest, ReceiverThatNeverAnswersEndsTheSendWithinItsTimeOuts) {
  for (LineKind kind : kKinds) {
    SCOPED_TRACE(KindName(kind));
    // Reads everything and says nothing.
    const OwnSend sent = SendToOwnReceiver(kind, "A.ZIP", "data", SendOptions{200, 3},
                                           [](int fd, const std::atomic<bool>& over) {
      char buffer[4096];
      while (!over) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0 && ::read(fd, buffer, sizeof buffer) <= 0) return;
      }
    });
    EXPECT_EQ(sent.status, SendStatus::kTimedOut);
    EXPECT_GE(sent.errors, 2);
  }
}

// The real waits, counted.
class CountedWaits final : public LineWaits {
 public:
  void Wait(SerialPort& port, bool for_room, int timeout_ms) override {
    ++count;
    real_->Wait(port, for_room, timeout_ms);
  }
  int count = 0;

 private:
  std::unique_ptr<LineWaits> real_ = MakePollLineWaits();
};

TEST(SenderFaultsTest, ATerminalResizeDuringASendWakesItOnce) {
  // The sysop resizes the terminal (SIGWINCH) while the sender waits for the
  // receiver's first answer, which comes a while later: each wait still sleeps its
  // time, instead of returning at once for the wake-up left in the pipe. In a child,
  // so that the handlers stay out of the other tests; a grandchild is the receiver.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstallSignalHandlers();
    WatchTerminalSize();
    TempDir source;
    source.WriteFile("A.BIN", "data");
    TestLine line(LineKind::kPty);
    const pid_t sender_pid = ::getpid();
    const pid_t receiver = ::fork();
    if (receiver == 0) {
      testing::ReadFor(line.receiver_fd(), 24, testing::kPatientMs);  // "rz\r" and ZRQINIT
      ::kill(sender_pid, SIGWINCH);
      ::usleep(300 * 1000);
      testing::WriteAll(line.receiver_fd(), std::string(8, '\x18'));
      _exit(0);
    }
    SystemClock clock;
    CountedWaits waits;
    Sender sender(line.port(), clock, SendOptions{}, &waits);
    sender.SetFile(source.path() + "A.BIN");
    const SendStatus status = sender.Transmit();
    ::waitpid(receiver, nullptr, 0);
    // About 300 ms of waits of 50 ms each; a wake-up left in the pipe makes them
    // thousands.
    if (status != SendStatus::kCancelled || !TakeTerminalResize()) _exit(2);
    _exit(waits.count < 40 ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: the waits did not sleep; 2: the send did not end as it should";
}

TEST(SenderFaultsTest, LineThatTakesNothingEndsTheSend) {
  // A pty whose other end is open but never read: the output queue fills and stays full.
  // Answers as rz would up to the first data, then reads no more.
  const OwnSend sent = SendToOwnReceiver(LineKind::kPty, "STUCK.BIN", RandomBytes(1 << 20, 9),
                                         SendOptions{200, 3}, [](int fd, const std::atomic<bool>&) {
    AnswerTheStart(fd);
    testing::ReadSome(fd, 4096, testing::kPatientMs);
    WriteHex(fd, PositionHeader(kZrpos, 0));
  });
  EXPECT_EQ(sent.status, SendStatus::kTimedOut);
}

TEST(SenderFaultsTest, ReceiverThatAnswersZrinitTwiceGetsTheFileOnce) {
  // rz sends ZRINIT when it starts and again for the sender's ZRQINIT, which may
  // come after the sender's ZFILE.
  int files = 0;
  const OwnSend sent = SendToOwnReceiver(LineKind::kPty, "ONCE.BIN", RandomBytes(5000, 12),
                                         SendOptions{testing::kPatientMs, 3},
                                         [&files](int fd, const std::atomic<bool>&) {
    const std::string zfile = "*\x18" "C\x04", zdata = "*\x18" "C\x0a";
    AnswerTheStart(fd);
    std::string seen = testing::ReadUntil(fd, zfile, testing::kPatientMs);
    // The second ZRINIT comes after the ZFILE, then the answer to it: a sender that
    // took the late ZRINIT for a new session offers the file again before its data.
    WriteHex(fd, RzInit());
    WriteHex(fd, PositionHeader(kZrpos, 0));
    seen += testing::ReadUntil(fd, zdata, testing::kPatientMs);
    for (std::size_t at = seen.find(zfile); at != std::string::npos; at = seen.find(zfile, at + 1)) {
      ++files;
    }
    testing::WriteAll(fd, "\x18\x18\x18\x18\x18\x08\x08");
  });
  EXPECT_EQ(sent.status, SendStatus::kCancelled);
  EXPECT_EQ(files, 1);
}

// A receiver of our own on the far end, for what rz cannot be asked to do: it says
// it has a buffer of `buffer` bytes, and records every data subpacket.
class BufferedReceiver {
 public:
  explicit BufferedReceiver(std::uint16_t buffer) : buffer_(buffer) {}

  struct Subpacket {
    std::uint32_t position;  // of its first byte
    std::size_t size;
    std::uint8_t end;
  };
  std::vector<Subpacket> subpackets;
  std::string data;

  void Run(int fd) {
    fd_ = fd;
    testing::ReadFor(fd_, 24, testing::kPatientMs);  // "rz\r" and ZRQINIT
    Header rinit = RzInit();
    rinit.bytes[0] = static_cast<std::uint8_t>(buffer_);
    rinit.bytes[1] = static_cast<std::uint8_t>(buffer_ >> 8);
    WriteHex(fd_, rinit);
    for (int reads = 0; reads < 10000; ++reads) {
      const std::string got = testing::ReadSome(fd_, 4096, testing::kPatientMs);
      if (got.empty()) return;
      for (char c : got) {
        if (!Feed(static_cast<std::uint8_t>(c))) return;
      }
    }
  }

 private:
  void Answer(const Header& h) { WriteHex(fd_, h); }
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
        Answer(RzInit());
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

  int fd_ = -1;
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
  BufferedReceiver receiver(2048);
  const OwnSend sent = SendToOwnReceiver(LineKind::kPty, "BUF.BIN", content,
                                         SendOptions{testing::kPatientMs, 3},
                                         [&receiver](int fd, const std::atomic<bool>&) { receiver.Run(fd); });
  EXPECT_EQ(sent.status, SendStatus::kOk);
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
  BufferedReceiver receiver(0);
  const OwnSend sent = SendToOwnReceiver(LineKind::kPty, "GROW.BIN", content,
                                         SendOptions{testing::kPatientMs, 3},
                                         [&receiver](int fd, const std::atomic<bool>&) { receiver.Run(fd); });
  EXPECT_EQ(sent.status, SendStatus::kOk);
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
  const OwnSend sent = SendToOwnReceiver(LineKind::kPty, "BACK.BIN", RandomBytes(100000, 15),
                                         SendOptions{testing::kPatientMs, 3},
                                         [](int fd, const std::atomic<bool>& over) {
    AnswerTheStart(fd);
    while (!over) {
      if (testing::ReadSome(fd, 65536, 100).empty()) continue;
      WriteHex(fd, PositionHeader(kZrpos, 0));
    }
  });
  EXPECT_EQ(sent.status, SendStatus::kTooManyErrors);
  EXPECT_GE(sent.errors, 25);
}

TEST(SenderFaultsTest, AReceiverThatRewindsToEverNewPlacesIsStopped) {
  // Two places forward, one back, after every 16 KiB it reads (or when nothing
  // came for a moment): each ZRPOS asks for a place it did not ask for before, so
  // only the bound on what is sent stops it.
  const OwnSend sent = SendToOwnReceiver(LineKind::kPty, "REWIND.BIN", RandomBytes(256 << 10, 16),
                                         SendOptions{2000, 3},
                                         [](int fd, const std::atomic<bool>& over) {
    AnswerTheStart(fd, 3000);
    std::size_t got = 0;
    std::uint32_t place = 0;
    for (int n = 0; !over;) {
      const std::size_t part = testing::ReadSome(fd, 65536, 20).size();
      got += part;
      if (got < (16u << 10) && part > 0) continue;
      got = 0;
      place = n++ % 3 == 2 ? place - 1000 : place + 2000;
      WriteHex(fd, PositionHeader(kZrpos, place));
    }
  });
  EXPECT_EQ(sent.status, SendStatus::kTooManyErrors);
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
