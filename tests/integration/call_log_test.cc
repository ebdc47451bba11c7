// The call's two log lines: on stderr, and added to TALLYON_LOG, which the doors of
// several nodes share; the end line tells each record's write-back, a failed one too.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/door_process.h"
#include "support/host_dir.h"

namespace tallyon::testing {
namespace {

constexpr char kPausePrompt[] = "Enter to continue";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The log lines of a run's stderr, in order.
std::vector<std::string> LogLinesOf(const std::string& err) {
  static const std::regex kLogLine(R"(tallyon: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d node \d+ pid \d+ (start|end): .*)");
  std::vector<std::string> lines;
  for (const std::string& line : Lines(err)) {
    if (std::regex_match(line, kLogLine)) lines.push_back(line);
  }
  return lines;
}

TEST(CallLogTest, TwoDoorsShareTheLogFileAndStderrGetsTheSameLines) {
  TempDir log_dir;
  const std::string log = log_dir.path() + "tallyon.log";
  // Node 1: a remote caller on a telnet socket, the records written back.
  TempDir one;
  WriteNodeHost(one, 1, FossilCaller());
  DoorOptions remote;
  remote.host_dir = one.path();
  remote.line = DoorOptions::Line::kTelnet;
  remote.args = {"-N1"};
  remote.env = {{"TALLYON_LOG", log}, {"TALLYON_CALLER_CHARSET", "utf8"}};
  DoorProcess first(remote);
  ASSERT_TRUE(first.WaitForCaller(kPausePrompt));
  // Node 2, local, while node 1 waits.
  TempDir two;
  WriteNodeHost(two, 2, LocalCaller());
  DoorOptions local;
  local.host_dir = two.path();
  local.args = {"-N2"};
  local.keys = "\r";
  local.env = {{"TALLYON_LOG", log}};
  DoorProcess second(local);
  EXPECT_EQ(second.Wait(), 0);
  first.SendCaller("\r");
  EXPECT_EQ(first.Wait(), 0);

  const std::vector<std::string> one_lines = LogLinesOf(first.StderrBytes());
  const std::vector<std::string> two_lines = LogLinesOf(second.StderrBytes());
  ASSERT_EQ(one_lines.size(), 2u) << first.StderrBytes();
  ASSERT_EQ(two_lines.size(), 2u) << second.StderrBytes();
  EXPECT_EQ(Lines(log_dir.ReadFile("tallyon.log")),
            (std::vector<std::string>{one_lines[0], two_lines[0], two_lines[1], one_lines[1]}));
  const std::string name = FossilCaller().UserName();
  EXPECT_NE(one_lines[0].find(" node 1 "), std::string::npos);
  EXPECT_NE(one_lines[0].find("start: caller " + name + ", line descriptor 5 (TALLYON_LINE_FD), a telnet "
                              "socket, protocol telnet, charset utf8"),
            std::string::npos) << one_lines[0];
  EXPECT_NE(one_lines[1].find("end: exit level 0, "), std::string::npos) << one_lines[1];
  EXPECT_NE(one_lines[1].find(" minutes left; " + one.path() + "PCEDOOR.DA1 written back; " + one.path() +
                              "EXPRESS.CF1 written back"),
            std::string::npos) << one_lines[1];
  EXPECT_NE(two_lines[0].find(" node 2 "), std::string::npos);
  EXPECT_NE(two_lines[0].find(", local"), std::string::npos) << two_lines[0];
}

// A record that could not be written back is plain in the end line.
TEST(CallLogTest, AFailedWriteBackIsInTheEndLine) {
  TempDir dir;
  WriteNodeHost(dir, 1, RemoteCaller(1));
  DoorOptions options;
  options.args = {"-N1"};
  options.host_dir = dir.path();
  options.line = DoorOptions::Line::kPty;
  options.close_keys = false;
  options.file_size_limit = 1024;  // smaller than either record
  DoorProcess door(options);
  ASSERT_TRUE(door.WaitForCaller(kPausePrompt));
  door.SendKeys("\x1b[1;2A");  // a minute more: the record differs from the file
  door.SendCaller("\r");
  EXPECT_EQ(door.Wait(), 101);
  const std::vector<std::string> lines = LogLinesOf(door.StderrBytes());
  ASSERT_EQ(lines.size(), 2u) << door.StderrBytes();
  EXPECT_NE(lines[1].find("end: exit level 101, "), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(dir.path() + "PCEDOOR.DA1 not written back: the write failed (a short write); "
                          "the file keeps its old bytes"),
            std::string::npos) << lines[1];
}

// A run that ends in its start (a bad switch) still logs both lines.
TEST(CallLogTest, ARunEndedAtTheStartLogsBothLines) {
  TempDir dir;
  DoorOptions options;
  options.host_dir = dir.path();
  options.args = {"X"};
  DoorProcess door(options);
  EXPECT_EQ(door.Wait(), 2);
  const std::vector<std::string> lines = LogLinesOf(door.StderrBytes());
  ASSERT_EQ(lines.size(), 2u) << door.StderrBytes();
  EXPECT_NE(lines[0].find("start: no caller record, local"), std::string::npos) << lines[0];
  // The command line is read before the host's directory.
  EXPECT_NE(lines[1].find("end: exit level 2; PCEDOOR.DA0 not written back: not read at the start"),
            std::string::npos) << lines[1];
}

}  // namespace
}  // namespace tallyon::testing
