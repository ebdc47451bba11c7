// The files that find faults, sent by our sender to each receiver callers use:
// lrzsz's rz, and the receivers of web terminals (zmodem.js, zmodem2, run by node
// from tests/receivers), over a pty and over a telnet socket.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/zmodem/sender.h"
#include "platform/zmodem/zmodem_test_line.h"
#include "support/host_dir.h"
#include "support/rz_receiver.h"

namespace tallyon::zmodem {
namespace {

using testing::EscapeRuns;

struct FileCase {
  std::string name;
  std::string content;
};

std::vector<FileCase> FaultFindingFiles() {
  std::string every_byte;
  for (int round = 0; round < 4; ++round) {
    for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  }
  std::vector<FileCase> files = {
      {"EMPTY.TXT", ""},
      {"ONE.BIN", "x"},
      {"EVERY.BIN", every_byte},
      {"ESCAPES.BIN", EscapeRuns()},
      {"A NAME WITH SPACES.TXT", "a file whose name has spaces\r\n"},
      {"FIVE.BIN", RandomBytes(5 << 20, 4)},
  };
  // The edges of the first subpacket and of the largest one.
  for (std::size_t size : {1023, 1024, 1025, 8191, 8192, 8193}) {
    files.push_back({"EDGE" + std::to_string(size) + ".BIN", RandomBytes(size, static_cast<unsigned>(size))});
  }
  return files;
}

struct Receiver {
  const char* name;  // "rz", or the library of receive.js
  LineKind line;
};

std::string CaseName(const ::testing::TestParamInfo<Receiver>& info) {
  return std::string(info.param.name) + "_" + KindName(info.param.line);
}

class SenderReceiversTest : public ::testing::TestWithParam<Receiver> {};

TEST_P(SenderReceiversTest, EveryFileArrivesWhole) {
  const Receiver& r = GetParam();
  const bool rz = std::string(r.name) == "rz";
  if (!rz) {
    ASSERT_TRUE(testing::WebReceiversInstalled())
        << "node and tests/receivers/node_modules are needed: run tools/install-deps.sh as root";
  }
  for (const FileCase& file : FaultFindingFiles()) {
    SCOPED_TRACE(file.name);
    TempDir source;
    source.WriteFile(file.name, file.content);
    // rz on a socket sits behind a telnet client; the web terminals' script is its
    // own telnet client.
    TestLine line(r.line, !rz);
    std::unique_ptr<RzReceiver> receiver;
    if (rz) {
      receiver = std::make_unique<RzReceiver>(line.receiver_fd(), kRzArgs);
    } else {
      receiver = std::make_unique<RzReceiver>(
          line.receiver_fd(), testing::WebReceiverArgs(r.name, r.line == LineKind::kTelnet), "node");
    }
    SystemClock clock;
    Sender sender(line.port(), clock);
    sender.SetFile(source.path() + file.name);
    EXPECT_EQ(sender.Transmit(), SendStatus::kOk) << receiver->Log();
    EXPECT_EQ(receiver->Wait(20000), 0) << receiver->Log();
    ASSERT_TRUE(receiver->dir().Exists(file.name)) << receiver->Log();
    const std::string got = receiver->dir().ReadFile(file.name);
    EXPECT_EQ(got.size(), file.content.size());
    EXPECT_TRUE(got == file.content);
  }
}

INSTANTIATE_TEST_SUITE_P(, SenderReceiversTest,
                         ::testing::Values(Receiver{"rz", LineKind::kPty},
                                           Receiver{"rz", LineKind::kTelnet},
                                           Receiver{"zmodemjs", LineKind::kPty},
                                           Receiver{"zmodemjs", LineKind::kTelnet},
                                           Receiver{"zmodem2", LineKind::kPty},
                                           Receiver{"zmodem2", LineKind::kTelnet}),
                         CaseName);

}  // namespace
}  // namespace tallyon::zmodem
