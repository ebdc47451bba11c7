#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/port_registry.h"
#include "platform/port_test_helpers.h"
#include "platform/serial_port.h"

namespace tallyon {
namespace {

using testing::DoorReadFor;
using testing::kPatientMs;
using testing::DoorSendAll;
using testing::PtyPair;
using testing::ReadFor;
using testing::TcpPair;
using testing::WriteAll;

using namespace std::string_literals;

const std::string kIac = "\xff";
// What the door offers first on every telnet line: WILL ECHO, WILL SGA, DO SGA.
const std::string kOffer = "\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03";

class FossilPortTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (port_ != nullptr) (void)port_->Close();
  }
  OpenStatus OpenFd(int fd, LineProtocol protocol = LineProtocol::kAuto) {
    port_ = MakeFossilPort(testing::HandedFdSettings(fd, protocol));
    return port_->Open(1, kPortBufferSize, kPortBufferSize);
  }

  std::unique_ptr<SerialPort> port_;
};

TEST_F(FossilPortTest, NoDescriptorHandedOverIsNoFossil) {
  testing::TempFile plain;
  int file = plain.fd();
  int closed = ::dup(file);
  ::close(closed);
  struct Case {
    int fd;  // -1: none named
    const char* what;
    const char* described;
  };
  const Case cases[] = {{-1, "none", "TALLYON_LINE_FD: not set"},
                        {closed, "closed descriptor", "Bad file descriptor"},
                        {file, "a regular file, no line", "neither a tty nor a socket"}};
  for (const Case& c : cases) {
    LineSettings settings = c.fd < 0 ? LineSettings{} : testing::HandedFdSettings(c.fd);
    port_ = MakeFossilPort(settings);
    EXPECT_EQ(port_->Open(1, kPortBufferSize, kPortBufferSize), OpenStatus::kNoFossil) << c.what;
    EXPECT_FALSE(port_->IsOpen()) << c.what;
    EXPECT_NE(port_->Describe().find(c.described), std::string::npos) << c.what << ": " << port_->Describe();
  }
  EXPECT_GE(::fcntl(file, F_GETFD), 0);  // a refused descriptor is left alone
}

TEST_F(FossilPortTest, HandedOverTtyWorksLikeTheUart) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  int fd = ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY);
  int flags_before = ::fcntl(fd, F_GETFL);
  // Held by the host through a second descriptor of the same open file.
  int host_copy = ::dup(fd);
  ASSERT_EQ(OpenFd(fd), OpenStatus::kOk);
  EXPECT_TRUE(port_->CarrierPresent());
  WriteAll(pty.master(), "\r\n");
  EXPECT_EQ(DoorReadFor(*port_, 2, kPatientMs), "\r\n");  // raw: a tty is no telnet line
  (void)port_->SendByte(0xFF);
  (void)port_->SendByte('z');
  port_->Pump();
  EXPECT_EQ(ReadFor(pty.master(), 2, kPatientMs), "\xff" "z");  // not doubled
  EXPECT_EQ(port_->Close(), PortStatus::kOk);
  // Our descriptor is closed; the host's own view of the line has its flags back.
  EXPECT_LT(::fcntl(fd, F_GETFD), 0);
  EXPECT_EQ(::fcntl(host_copy, F_GETFL), flags_before);
  termios t{};
  ::tcgetattr(host_copy, &t);
  EXPECT_NE(t.c_lflag & ICANON, 0u);
  ::close(host_copy);
}

TEST_F(FossilPortTest, StandardStreamIsNotClosed) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  int saved_stdin = ::dup(0);
  ::dup2(pair[0], 0);
  ASSERT_EQ(OpenFd(0), OpenStatus::kOk);
  WriteAll(pair[1], "hi");
  EXPECT_EQ(DoorReadFor(*port_, 2, kPatientMs), "hi");
  (void)port_->Close();
  EXPECT_GE(::fcntl(0, F_GETFD), 0);
  EXPECT_EQ(::fcntl(0, F_GETFL) & O_NONBLOCK, 0);
  ::dup2(saved_stdin, 0);
  ::close(saved_stdin);
  ::close(pair[0]);
  ::close(pair[1]);
}

// The host's connection: a TCP pair on the loopback address.
class TelnetPortTest : public FossilPortTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tcp_.ok());
    // The port owns (and closes) its descriptor; the pair keeps its own copy.
    ASSERT_EQ(OpenFd(::dup(tcp_.door), protocol_), OpenStatus::kOk);
    ASSERT_EQ(ReadFor(tcp_.peer, kOffer.size(), kPatientMs), kOffer);
  }
  TcpPair tcp_;
  LineProtocol protocol_ = LineProtocol::kAuto;  // a TCP socket is telnet
};

TEST_F(TelnetPortTest, IacGoesOutDoubled) {
  for (char c : std::string("a\xff" "b\xff\xff")) (void)port_->SendByte(static_cast<std::uint8_t>(c));
  port_->Pump();
  EXPECT_EQ(ReadFor(tcp_.peer, 8, kPatientMs), "a\xff\xff" "b\xff\xff\xff\xff");
}

TEST_F(TelnetPortTest, IacInABlockGoesOutDoubled) {
  const std::string block = "a\xff" "b\xff\xff";
  EXPECT_EQ(port_->SendBlock(reinterpret_cast<const std::uint8_t*>(block.data()), block.size()),
            block.size());
  port_->Pump();
  EXPECT_EQ(ReadFor(tcp_.peer, 8, kPatientMs), "a\xff\xff" "b\xff\xff\xff\xff");
}

TEST_F(TelnetPortTest, CommandsNeverReachTheDoor) {
  WriteAll(tcp_.peer, kIac + "\xfb\x01" + kIac + "\xfb\x03" + "y" + kIac + "\xfa\x18\x00" "ANSI"s +
                          kIac + "\xf0" + "e" + kIac + kIac + "s\r" + std::string(1, '\0') +
                          "\r\n" + kIac + "\xf1" + "z");
  // Nothing of the commands comes between the keys, nor after them before the "z".
  EXPECT_EQ(DoorReadFor(*port_, 7, kPatientMs), "ye\xff" "s\r\rz");
}

TEST_F(TelnetPortTest, CommandSplitAcrossReads) {
  const std::string pieces[] = {kIac, "\xfd", "\x18", kIac + "\xfa", "\x1f\x00"s,
                                "\x50" + kIac, "\xf0" "k", "\r", std::string(1, '\0') + "!"};
  std::string got;
  for (const std::string& piece : pieces) {
    WriteAll(tcp_.peer, piece);
    // Let the port read each piece on its own.
    pollfd p{port_->PollFd(), POLLIN, 0};
    ::poll(&p, 1, kPatientMs);
    got += DoorReadFor(*port_, 10, 30);
  }
  if (got.size() < 3) got += DoorReadFor(*port_, 3 - got.size(), kPatientMs);
  EXPECT_EQ(got, "k\r!");
}

// The client's answers to the offer settle the negotiation and get no answer back;
// its own requests get one answer each, and repeats of a settled option none.
TEST_F(TelnetPortTest, NegotiationSettlesAndRequestsGetOneAnswer) {
  EXPECT_FALSE(port_->NegotiationSettled());
  WriteAll(tcp_.peer, "a" + kIac + "\xfd\x01" + kIac + "\xfd\x03" + "b");
  EXPECT_EQ(DoorReadFor(*port_, 2, kPatientMs), "ab");
  EXPECT_FALSE(port_->NegotiationSettled());  // DO SGA of ours is still unanswered
  WriteAll(tcp_.peer, kIac + "\xfb\x03" + "c");
  EXPECT_EQ(DoorReadFor(*port_, 1, kPatientMs), "c");
  EXPECT_TRUE(port_->NegotiationSettled());
  // Repeats of what is on, a terminal type and a window size the door does not
  // take, then the echo turned off and asked off once more.
  WriteAll(tcp_.peer, kIac + "\xfd\x01" + kIac + "\xfb\x03" + kIac + "\xfd\x18" + kIac +
                          "\xfb\x1f" + kIac + "\xfe\x01" + kIac + "\xfe\x01" + kIac +
                          "\xfc\x18" + "d");
  EXPECT_EQ(DoorReadFor(*port_, 1, kPatientMs), "d");
  // One more request, whose answer must come right after those: nothing else came
  // between.
  WriteAll(tcp_.peer, kIac + "\xfd" + std::string(1, '\0') + "e");
  EXPECT_EQ(DoorReadFor(*port_, 1, kPatientMs), "e");
  EXPECT_EQ(ReadFor(tcp_.peer, 12, kPatientMs),
            kIac + "\xfc\x18" + kIac + "\xfe\x1f" + kIac + "\xfc\x01" + kIac + "\xfc" + std::string(1, '\0'));
  EXPECT_TRUE(port_->NegotiationSettled());
}

TEST_F(TelnetPortTest, CarrierIsTheConnection) {
  EXPECT_TRUE(port_->CarrierPresent());
  EXPECT_EQ(port_->LineSpeed(), 0u);
  WriteAll(tcp_.peer, "bye");
  ::close(tcp_.peer);
  tcp_.peer = -1;
  pollfd p{port_->PollFd(), static_cast<short>(POLLRDHUP), 0};
  ASSERT_EQ(::poll(&p, 1, kPatientMs), 1);
  EXPECT_FALSE(port_->CarrierPresent());
  EXPECT_EQ(port_->PollFd(), -1);
  // What the caller sent before leaving can still be read.
  EXPECT_EQ(DoorReadFor(*port_, 3, kPatientMs), "bye");
  EXPECT_FALSE(port_->ByteAvailable());
  EXPECT_TRUE(port_->TransmitReady());
  EXPECT_EQ(port_->SendByte('x'), PortStatus::kLineGone);
}

TEST_F(TelnetPortTest, TheConnectionTellsWhatItHoldsAndKeepsFewBytesUnsent) {
  int low_water = 0;
  socklen_t length = sizeof low_water;
  ASSERT_EQ(::getsockopt(tcp_.door, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &low_water, &length), 0);
  EXPECT_EQ(low_water, 16 * 1024);
  // A caller that reads nothing: what the kernel holds is told, unsent or not.
  const std::string block(4096, 'o');
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(block.data());
  for (int i = 0; i < 1024 && port_->SendBlock(bytes, block.size()) > 0; ++i) port_->Pump();
  EXPECT_GT(port_->LineQueued(), port_->OutputQueued());
  EXPECT_GE(port_->LineQueued(), port_->LineUnsent());
  EXPECT_GT(port_->LineUnsent(), port_->OutputQueued());
  // Written bytes stay, and so does the port's queue, whose doubled FFh a cut could
  // split.
  const std::size_t queued = port_->OutputQueued();
  port_->DropOutput();
  EXPECT_EQ(port_->OutputQueued(), queued);
}

TEST_F(TelnetPortTest, WriteToAGoneCallerIsALostCarrier) {
  // A reset connection: the peer closes with data unread, so our writes fail.
  linger hard{1, 0};
  ::setsockopt(tcp_.peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(tcp_.peer);
  tcp_.peer = -1;
  for (int i = 0; i < 100 && port_->PollFd() >= 0; ++i) {
    (void)port_->SendByte('z');
    port_->Pump();
  }
  EXPECT_FALSE(port_->CarrierPresent());  // and no SIGPIPE ended the test
  EXPECT_EQ(port_->PollFd(), -1);
}

TEST_F(TelnetPortTest, HangUpEndsTheConnection) {
  EXPECT_EQ(port_->HangUp(), PortStatus::kOk);
  EXPECT_FALSE(port_->CarrierPresent());
  char b;
  EXPECT_EQ(::read(tcp_.peer, &b, 1), 0);
}

TEST_F(TelnetPortTest, FlushInputKeepsTheTelnetState) {
  // A command cut by the flush must not turn its tail into keys.
  WriteAll(tcp_.peer, "junk" + kIac + "\xfa\x18");
  pollfd p{port_->PollFd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, kPatientMs), 1);
  (void)port_->FlushInput();
  EXPECT_FALSE(port_->ByteAvailable());
  WriteAll(tcp_.peer, "VT100" + kIac + "\xf0" + "ok");
  EXPECT_EQ(DoorReadFor(*port_, 2, kPatientMs), "ok");
}

// The door's end of a local socket pair handed over as the line (pair[0]); the
// caller's end is pair[1].
class TelnetSocketPairTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0); }
  void TearDown() override {
    if (port != nullptr) (void)port->Close();
    if (pair[1] >= 0) ::close(pair[1]);
  }
  // `small_buffer`: the door's socket buffer is small, so that the port's own queue fills.
  // A Unix socket is raw unless the settings say telnet.
  OpenStatus Open(std::uint8_t com, bool small_buffer, LineProtocol protocol = LineProtocol::kTelnet) {
    if (small_buffer) {
      int small = 4096;
      ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }
    port = MakeFossilPort(testing::HandedFdSettings(pair[0], protocol));
    return port->Open(com, kPortBufferSize, kPortBufferSize);
  }

  int pair[2] = {-1, -1};
  std::unique_ptr<SerialPort> port;
};

TEST_F(TelnetSocketPairTest, ASocketToldTelnetIsTelnet) {
  ASSERT_EQ(Open(7, false), OpenStatus::kOk);  // COM plays no part
  WriteAll(pair[1], "a" + kIac + "\xfd\x01" + "b");
  EXPECT_EQ(DoorReadFor(*port, 2, kPatientMs), "ab");
  (void)port->SendByte(0xFF);
  port->Pump();
  EXPECT_EQ(ReadFor(pair[1], kOffer.size() + 2, kPatientMs), kOffer + "\xff\xff");
  ::close(pair[1]);
  pair[1] = -1;
  EXPECT_FALSE(port->CarrierPresent());
}

// A raw line (an SSH or RLogin caller the host passes through, or a Unix socket left
// as it is): no option offered, 0xFF both ways as it is, the carrier the connection.
TEST(RawSocketTest, NoTelnetByteEitherWay) {
  struct Case {
    const char* name;
    bool tcp;
    LineProtocol protocol;
  };
  const Case cases[] = {{"Unix socket, no setting", false, LineProtocol::kAuto},
                        {"Unix socket told raw", false, LineProtocol::kRaw},
                        {"TCP socket told raw", true, LineProtocol::kRaw}};
  for (const Case& c : cases) {
    TcpPair tcp;
    int pair[2] = {-1, -1};
    if (c.tcp) {
      ASSERT_TRUE(tcp.ok());
      pair[0] = ::dup(tcp.door);
      pair[1] = tcp.peer;
    } else {
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    }
    std::unique_ptr<SerialPort> port = MakeFossilPort(testing::HandedFdSettings(pair[0], c.protocol));
    ASSERT_EQ(port->Open(1, kPortBufferSize, kPortBufferSize), OpenStatus::kOk) << c.name;
    EXPECT_FALSE(port->IsTelnet()) << c.name;
    EXPECT_NE(port->Describe().find("a raw socket"), std::string::npos) << port->Describe();
    WriteAll(pair[1], "a" + kIac + "\xfd\x01" + "b");
    EXPECT_EQ(DoorReadFor(*port, 5, kPatientMs), "a\xff\xfd\x01" "b") << c.name;
    (void)port->SendByte(0xFF);
    (void)port->SendByte('z');
    port->Pump();
    // Nothing went out before the door's own bytes.
    EXPECT_EQ(ReadFor(pair[1], 2, kPatientMs), "\xffz") << c.name;
    (void)port->HangUp();
    char rest = 0;
    EXPECT_EQ(::recv(pair[1], &rest, 1, 0), 0) << c.name;  // the connection is ended
    (void)port->Close();
    if (!c.tcp) ::close(pair[1]);
  }
}

// A local socket with small buffers, so that the port's own queue fills (a loopback
// TCP connection with tiny windows mostly measures delayed acknowledgements).
TEST_F(TelnetSocketPairTest, LongOutputWithIacKeepsEveryByte) {
  ASSERT_EQ(Open(1, true), OpenStatus::kOk);
  std::string sent;
  for (int i = 0; i < 150000; ++i) sent.push_back(static_cast<char>(i % 3 == 0 ? 0xFF : i & 0xFF));
  testing::SlowCaller caller(pair[1], 700, 200);
  bool was_full = false;
  DoorSendAll(*port, sent, &was_full, &caller);
  caller.Start();
  (void)port->DrainOutput(static_cast<int>(SecondsToTicks(kPatientMs / 1000)));
  (void)port->HangUp();  // the caller's reader sees the end
  std::string wire = caller.Join();
  EXPECT_TRUE(was_full);
  ASSERT_EQ(wire.substr(0, kOffer.size()), kOffer);
  std::string decoded;
  for (std::size_t i = kOffer.size(); i < wire.size(); ++i) {
    decoded.push_back(wire[i]);
    if (wire[i] == '\xff') {
      ASSERT_LT(i + 1, wire.size());
      ASSERT_EQ(wire[i + 1], '\xff') << "at " << i;
      ++i;
    }
  }
  EXPECT_EQ(decoded.size(), sent.size());
  EXPECT_TRUE(decoded == sent);
}

// Requests that arrive while the queue is full are answered between the door's
// bytes, never inside a doubled IAC: the wire parses as telnet into exactly the
// bytes sent and one WONT for every DO.
TEST_F(TelnetSocketPairTest, AnswersNeverSplitTheOutput) {
  ASSERT_EQ(Open(1, true), OpenStatus::kOk);
  std::string sent;
  for (int i = 0; i < 100000; ++i) sent.push_back(static_cast<char>(i % 2 == 0 ? 0xFF : i & 0xFF));
  constexpr int kRequests = 300;
  std::thread asker([&] {
    for (int i = 0; i < kRequests; ++i) {
      WriteAll(pair[1], kIac + "\xfd\x18");
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    WriteAll(pair[1], "!");  // after the last request
  });
  testing::SlowCaller caller(pair[1], 700, 100);
  DoorSendAll(*port, sent, nullptr, &caller);
  caller.Start();
  asker.join();
  // Every request has been read once the byte after them has.
  ASSERT_EQ(DoorReadFor(*port, 1, kPatientMs), "!");
  (void)port->DrainOutput(static_cast<int>(SecondsToTicks(kPatientMs / 1000)));
  // Answers that found the socket full go out with the next read, now that it has room.
  WriteAll(pair[1], "?");
  ASSERT_EQ(DoorReadFor(*port, 1, kPatientMs), "?");
  (void)port->HangUp();
  std::string wire = caller.Join();
  ASSERT_EQ(wire.substr(0, kOffer.size()), kOffer);
  std::string decoded;
  int answers = 0;
  for (std::size_t i = kOffer.size(); i < wire.size(); ++i) {
    if (wire[i] != '\xff') {
      decoded.push_back(wire[i]);
      continue;
    }
    ASSERT_LT(i + 1, wire.size());
    if (wire[i + 1] == '\xff') {
      decoded.push_back(wire[i]);
      ++i;
      continue;
    }
    ASSERT_LT(i + 2, wire.size());
    ASSERT_EQ(wire.substr(i, 3), kIac + "\xfc\x18") << "at " << i;
    ++answers;
    i += 2;
  }
  EXPECT_EQ(answers, kRequests);
  EXPECT_EQ(decoded.size(), sent.size());
  EXPECT_TRUE(decoded == sent);
}

}  // namespace
}  // namespace tallyon
