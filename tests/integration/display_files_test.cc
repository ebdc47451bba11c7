// Display files as a running door shows them: the TIMEOUT file at the inactivity end,
// chosen by the caller's ANSI, sent whole and as it stands to the caller and the
// local screen.
#include <gtest/gtest.h>

#include <string>

#include "session/node_records.h"
#include "support/door_process.h"
#include "support/host_dir.h"

namespace tallyon::testing {
namespace {

struct Host {
  TempDir dir;
  Host() {
    NodeConfig config = PlainConfig();
    PutText(config.bytes.data(), config.bytes.size(), NodeConfig::kDisplayFileDir, 80,
            dir.path() + "text/");
    WriteNodeFiles(dir, 1, RemoteCaller(), config);
    dir.WriteFile("TALLYON.INI", PausingIni());
    dir.WriteFile("text/TIMEOUT.ANS", "\x1b[1;33mANSI timeout|04\r\n");
    dir.WriteFile("text/timeout.asc", "Plain timeout @X1F\r\n");
  }
  // Runs the door to its inactivity end and returns what the caller got.
  std::string RunToTimeout(std::vector<std::string> args, std::string* local = nullptr) const {
    DoorOptions options;
    options.args = std::move(args);
    options.host_dir = dir.path();
    options.env = {{"TALLYON_TEST_INACTIVITY", "1,2"}};
    options.line = DoorOptions::Line::kPty;
    DoorProcess door(options);
    EXPECT_EQ(door.Wait(), 0);
    if (local != nullptr) *local = door.StdoutBytes();
    return door.CallerBytes();
  }
};

TEST(DisplayFileRunTest, AnsiCallerGetsTheAnsFileAsItStands) {
  Host host;
  std::string local;
  std::string caller = host.RunToTimeout({"-N1"}, &local);
  EXPECT_NE(caller.find("\x1b[1;33mANSI timeout|04\r\n"), std::string::npos);
  EXPECT_EQ(caller.find("Plain timeout"), std::string::npos);
  EXPECT_NE(local.find("\x1b[1;33mANSI timeout|04\r\n"), std::string::npos);
}

TEST(DisplayFileRunTest, WithoutAnsiTheAscFile) {
  Host host;
  std::string caller = host.RunToTimeout({"-N1", "-A"});
  EXPECT_NE(caller.find("Plain timeout @X1F\r\n"), std::string::npos);
  EXPECT_EQ(caller.find("ANSI timeout"), std::string::npos);
}

// A file far larger than the line's buffers reaches the caller whole and in order,
// its line ends (CR LF and lone LF) sent as the door's own.
TEST(DisplayFileRunTest, LargeFileArrivesWhole) {
  Host host;
  std::string file;
  for (int i = 0; i < 4000; ++i) file += "Line " + std::to_string(i) + " of the big file\n more\r\n";
  host.dir.WriteFile("text/TIMEOUT.ANS", file + "\x1a" "never shown");
  std::string caller = host.RunToTimeout({"-N1"});
  std::string sent;
  for (int i = 0; i < 4000; ++i) sent += "Line " + std::to_string(i) + " of the big file\r\n more\r\n";
  EXPECT_NE(caller.find(sent), std::string::npos);
  EXPECT_EQ(caller.find("never shown"), std::string::npos);
}

}  // namespace
}  // namespace tallyon::testing
