// The caller's character set on real lines: a pty through the UART slot and a telnet
// socket through the FOSSIL slot, with file transfers left untouched.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/serial_port.h"
#include "port_test_helpers.h"

namespace tallyon::testing {
namespace {

constexpr int kWaitMs = testing::kPatientMs;

struct Case {
  const char* name;
  CallerCharset charset;
  bool binary;
  std::string sent;      // what the door sends
  std::string on_line;   // what the caller gets
};

void Send(SerialPort& port, const std::string& bytes) {
  DoorSendAll(port, bytes);
  (void)port.DrainOutput(36);
}

TEST(CharsetPortTest, PtyCallerGetsUtf8AndTransfersStayRaw) {
  const Case cases[] = {
      {"cp437", CallerCharset::kCp437, false, "\xC4\xB3" "A", "\xC4\xB3" "A"},
      {"utf8", CallerCharset::kUtf8, false, "\xC4\xB3\x1b[0mA", "\xE2\x94\x80\xE2\x94\x82\x1b[0mA"},
      {"utf8 binary", CallerCharset::kUtf8, true, "\xC4\xB3\x18", "\xC4\xB3\x18"},
  };
  for (const Case& c : cases) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    auto port = MakeUartPort(ComDeviceSettings(1, pty.slave_path()));
    ASSERT_EQ(port->Open(1, kPortBufferSize, kPortBufferSize), OpenStatus::kOk) << c.name;
    port->SetCallerCharset(c.charset);
    port->SetBinary(c.binary);
    Send(*port, c.sent);
    EXPECT_EQ(ReadFor(pty.master(), c.on_line.size(), kWaitMs), c.on_line) << c.name;
    (void)port->Close();
  }
}

TEST(CharsetPortTest, Utf8FromTheCallerIsOneKeyEvenWhenSplit) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  auto port = MakeUartPort(ComDeviceSettings(1, pty.slave_path()));
  ASSERT_EQ(port->Open(1, kPortBufferSize, kPortBufferSize), OpenStatus::kOk);
  port->SetCallerCharset(CallerCharset::kUtf8);
  WriteAll(pty.master(), "x\xE2\x95");
  EXPECT_EQ(DoorReadFor(*port, 1, kWaitMs), "x");
  WriteAll(pty.master(), "\x90\xE2\x82\xAC" "y");  // a euro sign has no CP437 form
  EXPECT_EQ(DoorReadFor(*port, 2, kWaitMs), "\xCD" "y");
  (void)port->Close();
}

TEST(CharsetPortTest, TelnetCallerInUtf8NeedsNoDoubling) {
  const Case cases[] = {
      {"cp437", CallerCharset::kCp437, false, "\xFF\xC4", "\xFF\xFF\xC4"},
      {"utf8", CallerCharset::kUtf8, false, "\xFF\xC4", "\xC2\xA0\xE2\x94\x80"},
      {"utf8 binary", CallerCharset::kUtf8, true, "\xFF\xC4", "\xFF\xFF\xC4"},
  };
  for (const Case& c : cases) {
    TcpPair tcp;
    ASSERT_TRUE(tcp.ok());
    auto port = MakeFossilPort(HandedFdSettings(tcp.door));
    ASSERT_EQ(port->Open(1, kPortBufferSize, kPortBufferSize), OpenStatus::kOk) << c.name;
    port->SetCallerCharset(c.charset);
    port->SetBinary(c.binary);
    Send(*port, c.sent);
    // After the telnet offer of the door's options (WILL ECHO, WILL SGA, DO SGA).
    const std::string offer = "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x03";
    EXPECT_EQ(ReadFor(tcp.peer, offer.size() + c.on_line.size(), kWaitMs), offer + c.on_line)
        << c.name;
    (void)port->Close();
    tcp.door = -1;  // the port closed it
  }
}

}  // namespace
}  // namespace tallyon::testing
