#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/zmodem/zmodem_test_line.h"
#include "platform/zmodem/sender.h"
#include "support/host_dir.h"
#include "support/rz_receiver.h"

namespace tallyon::zmodem {
namespace {

using testing::KindName;
using testing::kRzArgs;
using testing::LineKind;
using testing::RandomBytes;
using testing::TestLine;
using testing::RzReceiver;
using testing::TempDir;

std::string Awkward() {
  // Every byte that needs care on some line: ZDLE, XON and XOFF in both parities,
  // IAC, CR after "@", CR LF and CR NUL, and plain text between.
  std::string bytes;
  const std::string pieces[] = {"\xff",     "\xff\xff", "\x18",   "\x98", "\x11", "\x91",
                                "\x13",     "\x93",     "@\r",    "@\x8d", "\r\n", "\r",
                                std::string("\r\0", 2), "\x10",   "\x90",  "text", "*\x18" "B"};
  for (int round = 0; round < 300; ++round) {
    for (const std::string& p : pieces) bytes += p;
  }
  return bytes;
}

struct SendResult {
  SendStatus status = SendStatus::kNotRun;
  int rz_exit = 0;
  bool arrived = false;
  std::string received;
  std::string log;
};

SendResult SendThrough(LineKind kind, const std::string& name, const std::string& content,
                       std::vector<std::string> rz_args = kRzArgs, const std::string& partial = "",
                       SendOptions options = {}) {
  TempDir source;
  source.WriteFile(name, content);
  TestLine line(kind);
  SendResult result;
  RzReceiver rz(line.receiver_fd(), rz_args);
  if (!partial.empty()) rz.dir().WriteFile(name, partial);
  SystemClock clock;
  Sender sender(line.port(), clock, options);
  sender.SetFile(source.path() + name);
  result.status = sender.Transmit();
  result.rz_exit = rz.Wait(10000);
  result.arrived = rz.dir().Exists(name);
  result.received = rz.dir().ReadFile(name);
  result.log = rz.Log();
  return result;
}

TEST(SenderRzTest, FilesArriveByteForByteOnEveryLine) {
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"EMPTY.TXT", ""},
      {"ONE.BIN", "x"},
      {"K1023.BIN", RandomBytes(1023, 1)},
      {"K1024.BIN", RandomBytes(1024, 2)},
      {"K1025.BIN", RandomBytes(1025, 3)},
      {"AWKWARD.BIN", Awkward()},
      {"MEG.BIN", RandomBytes(1 << 20, 4)},
  };
  for (LineKind kind : {LineKind::kPty, LineKind::kTelnet}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(KindName(kind)) + " " + c.name);
      SendResult r = SendThrough(kind, c.name, c.content);
      EXPECT_EQ(r.status, SendStatus::kOk) << r.log;
      EXPECT_EQ(r.rz_exit, 0) << r.log;
      EXPECT_TRUE(r.arrived);
      EXPECT_EQ(r.received.size(), c.content.size());
      EXPECT_TRUE(r.received == c.content);
    }
  }
}

TEST(SenderRzTest, ReceiverOptionsAreHonoured) {
  // -w: rz asks for ZCRCW and its ZACK every so many bytes; -e: every control byte
  // escaped.
  const std::string content = RandomBytes(200000, 5) + Awkward();
  struct Case {
    const char* what;
    std::vector<std::string> extra;
  };
  const Case cases[] = {
      {"a window of 4096 bytes", {"-w", "4096"}},
      {"control bytes escaped", {"-e"}},
  };
  for (LineKind kind : {LineKind::kPty, LineKind::kTelnet}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(KindName(kind)) + " " + c.what);
      std::vector<std::string> args = kRzArgs;
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      SendResult r = SendThrough(kind, "OPTS.BIN", content, args);
      EXPECT_EQ(r.status, SendStatus::kOk) << r.log;
      EXPECT_EQ(r.rz_exit, 0) << r.log;
      EXPECT_TRUE(r.received == content);
    }
  }
}

}  // namespace
}  // namespace tallyon::zmodem
