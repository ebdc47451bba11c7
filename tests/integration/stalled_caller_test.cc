// A caller whose terminal stops reading while the line stays up: the door must not
// hold the node for ever. Its output makes no progress for the inactivity limit, and
// the run ends with 0, the records written back, the inactivity line on the local
// screen only.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/door_process.h"
#include "support/host_dir.h"

namespace tallyon::testing {
namespace {

std::string ReadWhatIsThere(int fd) {
  std::string got;
  char buffer[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

timespec ModifiedAt(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtim;
}

TEST(StalledCallerTest, OutputWithoutProgressEndsTheRunAtTheInactivityLimit) {
  TempDir host;
  NodeConfig config = PlainConfig();
  WriteNodeFiles(host, 1, RemoteCaller(1), config);
  host.WriteFile("TALLYON.INI", PausingIni());
  // Far more than the pty holds: the door is still sending when the caller stops.
  std::string art;
  while (art.size() < 512 * 1024) art += "\x1b[1;34m\xDB\xDB\xB2\xB1\xB0 a line of the time-out file\r\n";
  host.WriteFile("TIMEOUT.ANS", art);
  const std::string record = host.path() + "PCEDOOR.DA1";
  const timespec before = ModifiedAt(record);

  DoorOptions options;
  options.args = {"-N1"};
  options.host_dir = host.path();
  options.line = DoorOptions::Line::kPty;
  options.env = {{"TALLYON_TEST_INACTIVITY", "1,2"}};
  options.read_caller = false;  // the caller reads nothing at all; the line stays up
  DoorProcess door(options);
  EXPECT_EQ(door.Wait(), 0) << "the door held the node";
  const std::string caller = ReadWhatIsThere(door.caller_fd());

  const std::string local = door.StdoutBytes();
  EXPECT_NE(local.find("QORVEX: Inactivity occured at"), std::string::npos) << local.substr(0, 300);
  EXPECT_EQ(local.find("not written back"), std::string::npos);
  EXPECT_FALSE(caller.empty());
  EXPECT_EQ(caller.find("QORVEX"), std::string::npos);
  EXPECT_NE(door.StderrBytes().find(": the caller took no output for 2 s; the run ends as an "
                                    "inactivity end\n"),
            std::string::npos)
      << door.StderrBytes();
  const timespec after = ModifiedAt(record);
  EXPECT_TRUE(after.tv_sec != before.tv_sec || after.tv_nsec != before.tv_nsec) << "not written back";
}

}  // namespace
}  // namespace tallyon::testing
