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

TEST(SenderRzTest, ReceiverOptionsAreHonoured) {
  // -w: rz asks for ZCRCW and its ZACK every so many bytes; -e: every control byte
  // escaped.
  const std::string content = RandomBytes(200000, 5) + testing::EscapeRuns();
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

TEST(SenderRzTest, AReceiverThatHasTheFileSkipsIt) {
  // Without -y rz keeps a file it has and answers ZSKIP: the send ends as skipped and
  // rz ends cleanly, its copy untouched.
  for (LineKind kind : {LineKind::kPty, LineKind::kTelnet}) {
    SCOPED_TRACE(KindName(kind));
    SendResult r = SendThrough(kind, "KEEP.TXT", RandomBytes(30000, 6), {"-q", "-t", "30"},
                               "the receiver's own copy");
    EXPECT_EQ(r.status, SendStatus::kSkipped) << r.log;
    EXPECT_EQ(r.rz_exit, 0) << r.log;
    EXPECT_EQ(r.received, "the receiver's own copy");
  }
}

}  // namespace
}  // namespace tallyon::zmodem
