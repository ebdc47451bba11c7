#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/serial_port.h"
#include "platform/waiter.h"
#include "platform/keyboard.h"
#include "platform/port_test_helpers.h"

namespace tallyon {
namespace {

using testing::DoorReadFor;
using testing::DoorSendAll;
using testing::kPatientMs;
using testing::PtyPair;
using testing::ReadFor;
using testing::WaitForExit;
using testing::WriteAll;

// COM1 is the slave of a fresh pty; the test holds the master (the caller's side).
class UartPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    settings_ = testing::ComDeviceSettings(1, pty_.slave_path());
    port_ = MakeUartPort(settings_);
  }
  void TearDown() override {
    if (port_ != nullptr) (void)port_->Close();
  }
  void OpenCom1() { ASSERT_EQ(port_->Open(1, kPortBufferSize, kPortBufferSize), OpenStatus::kOk); }
  // The slave's termios as another descriptor sees it.
  termios SlaveTermios() {
    termios t{};
    int fd = ::open(pty_.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ::tcgetattr(fd, &t);
    ::close(fd);
    return t;
  }

  PtyPair pty_;
  LineSettings settings_;  // COM1 is the pty's slave
  std::unique_ptr<SerialPort> port_;
};

TEST_F(UartPortTest, OpenStatusesForWhatIsNoLine) {
  testing::TempFile plain;
  settings_.com_devices[2] = "/nonexistent/ttyS99";
  settings_.com_devices[3] = plain.path();
  settings_.com_devices[4] = "/dev/null";
  settings_.com_devices[0] = pty_.slave_path();  // never looked at
  port_ = MakeUartPort(settings_);
  struct Case {
    int com;
    const char* what;
  } cases[] = {{2, "missing device"}, {3, "regular file"}, {4, "char device, not a tty"},
               {0, "COM 0"},          {9, "COM 9"},        {-1, "negative COM"}};
  for (const Case& c : cases) {
    EXPECT_EQ(port_->Open(c.com, kPortBufferSize, kPortBufferSize), OpenStatus::kNoUart) << c.what;
    EXPECT_FALSE(port_->IsOpen()) << c.what;
    EXPECT_EQ(port_->SendByte('x'), PortStatus::kNotOpen) << c.what;
  }
  // A failed open left in the end handler's list would be used after its end.
  port_.reset();
  CloseAllOpenPorts();
}

TEST_F(UartPortTest, DeviceHeldElsewhereIsBusy) {
  {
    int other = ::open(pty_.slave_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(port_->Open(1, kPortBufferSize, kPortBufferSize), OpenStatus::kBusy);
    ::close(other);
  }
  // Another door on the same device, here a second port object.
  OpenCom1();
  std::unique_ptr<SerialPort> second = MakeUartPort(settings_);
  EXPECT_EQ(second->Open(1, kPortBufferSize, kPortBufferSize), OpenStatus::kBusy);
  // And another process.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    std::unique_ptr<SerialPort> theirs = MakeUartPort(settings_);
    char verdict = theirs->Open(1, kPortBufferSize, kPortBufferSize) == OpenStatus::kBusy ? 'b' : 'x';
    ssize_t ignored = ::write(ready[1], &verdict, 1);
    (void)ignored;
    ::_exit(0);
  }
  EXPECT_EQ(ReadFor(ready[0], 1, kPatientMs), "b");
  WaitForExit(child, nullptr);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(UartPortTest, RawBytesBothWays) {
  OpenCom1();
  EXPECT_TRUE(port_->CarrierPresent());
  // The caller types; nothing of it is cooked (no CR to LF, no echo, no signals).
  WriteAll(pty_.master(), std::string("ab\r\x03\x7f\xff", 6));
  EXPECT_EQ(DoorReadFor(*port_, 6, kPatientMs), std::string("ab\r\x03\x7f\xff", 6));
  EXPECT_FALSE(port_->ByteAvailable());
  EXPECT_EQ(port_->ReadByte(), 0);
  // The door answers; a LF goes out as it is, and 0xFF is not doubled on a tty.
  for (char c : std::string("x\ny\xff")) ASSERT_EQ(port_->SendByte(static_cast<std::uint8_t>(c)), PortStatus::kOk);
  port_->Pump();
  // An echo of the caller's keys would have come first.
  EXPECT_EQ(ReadFor(pty_.master(), 4, kPatientMs), "x\ny\xff");
}

TEST_F(UartPortTest, ByteAvailableReadsWithoutAPump) {
  OpenCom1();
  WriteAll(pty_.master(), "k");
  pollfd p{port_->PollFd(), port_->PollEvents(), 0};
  ASSERT_TRUE(p.events & POLLIN);
  ASSERT_EQ(::poll(&p, 1, kPatientMs), 1);
  EXPECT_TRUE(port_->ByteAvailable());
  EXPECT_EQ(port_->ReadByte(), 'k');
}

TEST_F(UartPortTest, LongOutputToASlowCallerArrivesWholeAndInOrder) {
  OpenCom1();
  std::string sent;
  for (int i = 0; i < 200000; ++i) sent.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
  testing::SlowCaller caller(pty_.master(), 512, 300, sent.size());
  bool was_full = false;
  DoorSendAll(*port_, sent, &was_full, &caller);
  caller.Start();
  (void)port_->DrainOutput(static_cast<int>(SecondsToTicks(kPatientMs / 1000)));
  EXPECT_TRUE(port_->TransmitterEmpty());
  std::string received = caller.Join();
  EXPECT_TRUE(was_full);  // the sender really waited for room
  ASSERT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent);
}

TEST_F(UartPortTest, CarrierIsTheCallerSideBeingOpen) {
  OpenCom1();
  EXPECT_TRUE(port_->CarrierPresent());
  EXPECT_GE(port_->PollFd(), 0);
  (void)port_->SendByte('a');  // left queued
  pty_.CloseMaster();
  EXPECT_FALSE(port_->CarrierPresent());
  // A door running without carrier checks must not spin on the hung-up descriptor,
  // and must not wait for room that never comes.
  EXPECT_EQ(port_->PollFd(), -1);
  EXPECT_EQ(port_->PollEvents(), 0);
  EXPECT_TRUE(port_->TransmitReady());
  EXPECT_EQ(port_->SendByte('b'), PortStatus::kLineGone);
  EXPECT_TRUE(port_->TransmitterEmpty());
  EXPECT_EQ(port_->DrainOutput(18), PortStatus::kOk);
  EXPECT_FALSE(port_->ByteAvailable());
  EXPECT_EQ(port_->Close(), PortStatus::kOk);
}

TEST_F(UartPortTest, LostCallerSeenByPumpAlone) {
  OpenCom1();
  pty_.CloseMaster();
  port_->Pump();
  // Checked before CarrierPresent, which could notice the hang-up by itself and hide a Pump that
  // did not.
  EXPECT_EQ(port_->PollFd(), -1);
  EXPECT_FALSE(port_->CarrierPresent());
}

TEST_F(UartPortTest, DrainOutputStopsAtItsTickLimit) {
  OpenCom1();
  while (port_->TransmitReady()) (void)port_->SendByte('d');  // the caller reads nothing
  EXPECT_FALSE(port_->TransmitterEmpty());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port_->DrainOutput(4), PortStatus::kOk);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(TicksToMillis(4) - 20));
  EXPECT_LT(waited, std::chrono::milliseconds(kPatientMs));
  EXPECT_FALSE(port_->TransmitterEmpty());
  // With the caller reading, it ends empty before its limit.
  std::atomic<bool> drained{false};
  std::thread caller([&] {
    while (!drained) testing::ReadSome(pty_.master(), 4096, 20);
  });
  EXPECT_EQ(port_->DrainOutput(static_cast<int>(SecondsToTicks(kPatientMs / 1000))),
            PortStatus::kOk);
  EXPECT_TRUE(port_->TransmitterEmpty());
  drained = true;
  caller.join();
}

TEST_F(UartPortTest, FlushInputDropsBufferedAndPendingBytes) {
  OpenCom1();
  WriteAll(pty_.master(), "old");
  ASSERT_EQ(DoorReadFor(*port_, 1, kPatientMs), "o");  // "ld" now in the port's queue
  WriteAll(pty_.master(), "pending");
  pollfd p{port_->PollFd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, kPatientMs), 1);  // waiting in the device
  // All of it: the pty hands the bytes on a little later than the write returns.
  int waiting = 0;
  for (int looks = 0; looks < kPatientMs && waiting < 7; ++looks) {
    if (::ioctl(port_->PollFd(), FIONREAD, &waiting) != 0) break;
    if (waiting < 7) ::poll(nullptr, 0, 1);
  }
  ASSERT_EQ(waiting, 7);
  EXPECT_EQ(port_->FlushInput(), PortStatus::kOk);
  EXPECT_FALSE(port_->ByteAvailable());
  WriteAll(pty_.master(), "new");
  EXPECT_EQ(DoorReadFor(*port_, 3, kPatientMs), "new");
}

TEST_F(UartPortTest, DropOutputThrowsAwayWhatIsQueuedForTheCaller) {
  // A caller that reads nothing: the device and then the port's queue fill.
  OpenCom1();
  const std::string block(4096, 'o');
  std::size_t sent = 0;
  for (int i = 0; i < 64; ++i) {
    sent += port_->SendBlock(reinterpret_cast<const std::uint8_t*>(block.data()), block.size());
  }
  ASSERT_GT(port_->OutputQueued(), 0u);
  EXPECT_GE(port_->LineQueued(), port_->OutputQueued());
  port_->DropOutput();
  EXPECT_EQ(port_->OutputQueued(), 0u);
  EXPECT_EQ(port_->LineQueued(), 0u);  // a pty's driver tells of no queue of its own
  DoorSendAll(*port_, "NEW");
  // The caller gets what the device had taken, then the new bytes; never the queue.
  std::string got;
  for (int reads = 0; reads < 1000 && got.find("NEW") == std::string::npos; ++reads) {
    port_->Pump();
    got += ReadFor(pty_.master(), 65536, 20);
  }
  EXPECT_EQ(got.substr(got.size() - 3), "NEW");
  EXPECT_LT(got.size() - 3, sent);
  EXPECT_EQ(got.find_first_not_of('o'), got.size() - 3);
}

TEST_F(UartPortTest, KeepsTheHostSpeedAndRestoresTheModesAtClose) {
  {
    int fd = ::open(pty_.slave_path().c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfsetspeed(&t, B19200);
    t.c_lflag |= ICANON | ECHO;
    t.c_cflag |= HUPCL;
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
    ::close(fd);
  }
  OpenCom1();
  EXPECT_EQ(port_->LineSpeed(), 19200u);
  termios open_modes = SlaveTermios();
  EXPECT_EQ(open_modes.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(open_modes.c_cflag & HUPCL, 0u);  // a close while open keeps DTR up
  EXPECT_EQ(::cfgetospeed(&open_modes), static_cast<speed_t>(B19200));
  // A pty has no modem lines: the line calls do nothing and fail nothing.
  EXPECT_EQ(port_->SetDtr(true), PortStatus::kOk);
  EXPECT_EQ(port_->SetRts(true), PortStatus::kOk);
  EXPECT_EQ(port_->SetFlowControl(kFlowFull, kFlowResume), PortStatus::kOk);
  EXPECT_EQ(port_->KeepLinesAtClose(), PortStatus::kOk);
  EXPECT_EQ(port_->Close(), PortStatus::kOk);
  termios closed_modes = SlaveTermios();
  EXPECT_EQ(closed_modes.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
  EXPECT_EQ(closed_modes.c_cflag & HUPCL, 0u);
  EXPECT_EQ(::cfgetospeed(&closed_modes), static_cast<speed_t>(B19200));
}

TEST_F(UartPortTest, WithoutKeepLinesTheHostModesComeBackWhole) {
  {
    int fd = ::open(pty_.slave_path().c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    ::tcgetattr(fd, &t);
    t.c_cflag |= HUPCL;
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
    ::close(fd);
  }
  OpenCom1();
  (void)port_->Close();
  EXPECT_NE(SlaveTermios().c_cflag & HUPCL, 0u);
}

TEST_F(UartPortTest, HangUpOnAPtyLeavesTheLine) {
  OpenCom1();
  EXPECT_EQ(port_->HangUp(), PortStatus::kOk);
  EXPECT_TRUE(port_->CarrierPresent());
}

// Operations with a status give kNotOpen; the others give what a port without a line
// has: no room, no byte, no carrier, no speed, nothing queued.
TEST_F(UartPortTest, EveryOperationOnAClosedPortGivesNotOpen) {
  auto check_closed = [&](SerialPort& port, const char* when) {
    std::vector<std::pair<const char*, std::function<PortStatus()>>> ops = {
        {"SetDtr", [&] { return port.SetDtr(true); }},
        {"SetRts", [&] { return port.SetRts(true); }},
        {"SetFlowControl", [&] { return port.SetFlowControl(kFlowFull, kFlowResume); }},
        {"KeepLinesAtClose", [&] { return port.KeepLinesAtClose(); }},
        {"SendByte", [&] { return port.SendByte('x'); }},
        {"DrainOutput", [&] { return port.DrainOutput(5); }},
        {"FlushInput", [&] { return port.FlushInput(); }},
        {"Close", [&] { return port.Close(); }},
        {"HangUp", [&] { return port.HangUp(); }},
    };
    for (auto& [name, op] : ops) {
      EXPECT_EQ(op(), PortStatus::kNotOpen) << name << " " << when;
    }
    port.Pump();
    EXPECT_FALSE(port.TransmitReady()) << when;
    EXPECT_FALSE(port.ByteAvailable()) << when;
    EXPECT_EQ(port.ReadByte(), 0) << when;
    const std::uint8_t block[2] = {'a', 'b'};
    EXPECT_EQ(port.SendBlock(block, 2), 0u) << when;
    EXPECT_FALSE(port.CarrierPresent()) << when;
    EXPECT_EQ(port.LineSpeed(), 0u) << when;
    EXPECT_TRUE(port.TransmitterEmpty()) << when;
    EXPECT_FALSE(port.IsOpen()) << when;
    EXPECT_EQ(port.PollFd(), -1) << when;
    EXPECT_EQ(port.PollEvents(), 0) << when;
  };
  check_closed(*port_, "before open");
  OpenCom1();
  (void)port_->Close();
  check_closed(*port_, "after close");
  std::unique_ptr<SerialPort> fossil = MakeFossilPort(LineSettings{});
  check_closed(*fossil, "fossil never opened");
}

TEST_F(UartPortTest, EndHandlerClosesEveryPortStillOpen) {
  PtyPair second_pty;
  ASSERT_TRUE(second_pty.ok());
  settings_.com_devices[2] = second_pty.slave_path();
  std::unique_ptr<SerialPort> second = MakeUartPort(settings_);
  OpenCom1();
  ASSERT_EQ(second->Open(2, kPortBufferSize, kPortBufferSize), OpenStatus::kOk);
  CloseAllOpenPorts();
  EXPECT_FALSE(port_->IsOpen());
  EXPECT_FALSE(second->IsOpen());
  // The device is free again.
  EXPECT_EQ(second->Open(2, kPortBufferSize, kPortBufferSize), OpenStatus::kOk);
  // A port destroyed while open closes and leaves the list, or the end handler
  // would use it after its end.
  second.reset();
  CloseAllOpenPorts();
}

TEST_F(UartPortTest, ReopeningAnOpenPortClosesItFirst) {
  OpenCom1();
  OpenCom1();  // the first open's lock is gone, or this would be busy
  EXPECT_TRUE(port_->CarrierPresent());
  CloseAllOpenPorts();
  EXPECT_FALSE(port_->IsOpen());
}

}  // namespace
}  // namespace tallyon
