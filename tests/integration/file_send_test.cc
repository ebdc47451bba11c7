// Alt-Z through the door itself: the sysop's keys on stdin, the path typed on the
// status bar's rows, and lrzsz's rz on the caller's end of a pty or a telnet socket.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/door_process.h"
#include "support/host_dir.h"
#include "support/line_relay.h"
#include "support/rz_receiver.h"

namespace tallyon::testing {
namespace {

constexpr char kAltZ[] = "\x1bz";
constexpr char kShiftPgUp[] = "\x1b[5;2~";
const std::vector<std::string> kRzArgs = {"-q", "-y", "-t", "30"};

struct Host {
  TempDir dir;
  explicit Host(UserRecord caller) {
    WriteDisplayHost(dir, 1, caller);
  }
  DoorOptions Options(DoorOptions::Line line) const {
    DoorOptions options;
    options.args = {"-N1"};
    options.host_dir = dir.path();
    options.line = line;
    options.read_caller = false;
    options.close_keys = false;
    return options;
  }
  UserRecord After() const { return UserRecordIn(dir, 1); }
};

// Waits until `name` in `dir` holds at least `size` bytes.
bool WaitForFile(const TempDir& dir, const std::string& name, std::size_t size, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (dir.Exists(name) && dir.ReadFile(name).size() >= size) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(FileSendTest, AltZSendsTheTypedFileToTheCallersRz) {
  const std::string content = RandomBytes(300000, 21) + "\xff\x18\x11\x13@\r";
  for (DoorOptions::Line line : {DoorOptions::Line::kPty, DoorOptions::Line::kTelnet}) {
    SCOPED_TRACE(line == DoorOptions::Line::kPty ? "pty" : "telnet");
    Host host(line == DoorOptions::Line::kPty ? RemoteCaller() : FossilCaller());
    host.dir.WriteFile("FILES/GAME.ZIP", content);
    DoorProcess door(host.Options(line));
    std::unique_ptr<TelnetClient> client;
    if (line == DoorOptions::Line::kTelnet) client = std::make_unique<TelnetClient>(door.caller_fd());
    RzReceiver rz(client ? client->fd() : door.caller_fd(), kRzArgs);
    door.SendKeys(std::string(kAltZ) + host.dir.path() + "FILES/GAME.ZIP\r");
    EXPECT_EQ(rz.Wait(60000), 0) << rz.Log();
    EXPECT_TRUE(rz.dir().ReadFile("GAME.ZIP") == content);
    // Alt-Z then goes on as a key: it ends the pause, and the door ends normally.
    EXPECT_EQ(door.Wait(), 0);
    // The call's end line tells the send: file, bytes, rate, result.
    const std::string sent = "; sent GAME.ZIP: " + std::to_string(content.size()) + " bytes at ";
    const std::size_t at = door.StderrBytes().find(sent);
    ASSERT_NE(at, std::string::npos) << door.StderrBytes();
    EXPECT_NE(door.StderrBytes().find(" cps, received\n", at), std::string::npos) << door.StderrBytes();
  }
}

TEST(FileSendTest, AltZSendsTheTypedFileToAWebTerminal) {
  // The caller's terminal is a web terminal's receiver: it starts on the door's
  // ZRQINIT by itself, and on a socket it is its own telnet client.
  ASSERT_TRUE(WebReceiversInstalled()) << "run tools/install-deps.sh as root";
  const std::string content = RandomBytes(300000, 27) + std::string(300, '\xff') + "\x18\r@\r";
  for (const char* library : {"zmodemjs", "zmodem2"}) {
    for (DoorOptions::Line line : {DoorOptions::Line::kPty, DoorOptions::Line::kTelnet}) {
      const bool telnet = line == DoorOptions::Line::kTelnet;
      SCOPED_TRACE(std::string(library) + (telnet ? " telnet" : " pty"));
      Host host(telnet ? FossilCaller() : RemoteCaller());
      host.dir.WriteFile("FILES/GAME.ZIP", content);
      DoorProcess door(host.Options(line));
      RzReceiver terminal(door.caller_fd(), WebReceiverArgs(library, telnet), "node");
      door.SendKeys(std::string(kAltZ) + host.dir.path() + "FILES/GAME.ZIP\r");
      EXPECT_EQ(terminal.Wait(30000), 0) << terminal.Log();
      EXPECT_TRUE(terminal.dir().ReadFile("GAME.ZIP") == content);
      EXPECT_EQ(door.Wait(15000), 0);
    }
  }
}

// rz behind a relay that takes the door's bytes at about 2 MB/s, so that a send of
// some megabytes is still under way when the test acts.
struct PacedRz {
  explicit PacedRz(DoorProcess& door) : pair(MakePair()), rz(pair[1], kRzArgs) {
    ::close(pair[1]);
    relay = std::make_unique<LineRelay>(door.caller_fd(), pair[0], RelayOptions{0, 0, 0, 4096});
  }
  ~PacedRz() {
    relay.reset();
    ::close(pair[0]);
  }
  static std::array<int, 2> MakePair() {
    std::array<int, 2> fds{-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds.data()), 0);
    return fds;
  }
  // True once the file has begun to arrive.
  bool Receiving(const std::string& name) { return WaitForFile(rz.dir(), name, 65536, 60000); }

  std::array<int, 2> pair;
  RzReceiver rz;
  std::unique_ptr<LineRelay> relay;
};

// A door on a pty sending BIG.BIN, 8 MiB of random bytes from `seed`, to a paced rz
// after Alt-Z and the file's path; Started() once the file has begun to arrive.
struct BigSend {
  explicit BigSend(unsigned seed)
      : content(RandomBytes(8 << 20, seed)),
        host(RemoteCaller()),  // security level 20
        door(WithTheFile(host, content)),
        receiver(door) {
    door.SendKeys(std::string(kAltZ) + host.dir.path() + "BIG.BIN\r");
  }
  static DoorOptions WithTheFile(Host& host, const std::string& content) {
    host.dir.WriteFile("BIG.BIN", content);
    return host.Options(DoorOptions::Line::kPty);
  }
  ::testing::AssertionResult Started() {
    if (receiver.Receiving("BIG.BIN")) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "BIG.BIN did not begin to arrive: " << receiver.rz.Log();
  }

  const std::string content;
  Host host;
  DoorProcess door;
  PacedRz receiver;
};

TEST(FileSendTest, EscMidTransferEndsRzAndTheDoorEndsNormally) {
  BigSend send(22);
  ASSERT_TRUE(send.Started());
  // During the send the level keys act; ESC then ends the send.
  send.door.SendKeys(kShiftPgUp);
  send.door.SendKeys("\x1b");
  int rz_exit = send.receiver.rz.Wait(60000);
  EXPECT_NE(rz_exit, -1) << "rz still waits";
  EXPECT_NE(rz_exit, 0);
  EXPECT_EQ(send.door.Wait(), 0);
  EXPECT_LT(send.receiver.rz.dir().ReadFile("BIG.BIN").size(), send.content.size());
  EXPECT_EQ(send.host.After().SecurityLevel(), 25);
  EXPECT_NE(send.door.StderrBytes().find(" cps, aborted by the sysop"), std::string::npos)
      << send.door.StderrBytes();
}

TEST(FileSendTest, CarrierLostDuringTheSendEndsTheDoorWith99) {
  BigSend send(23);
  ASSERT_TRUE(send.Started());
  send.receiver.relay->Stop();
  send.door.HangUpCaller();
  EXPECT_EQ(send.door.Wait(), 99);
}

TEST(FileSendTest, APathTypedInTheWrongCaseSendsTheFileThePromptFound) {
  const std::string content = RandomBytes(20000, 25);
  Host host(RemoteCaller());
  host.dir.WriteFile("FILES/GAME.ZIP", content);
  DoorProcess door(host.Options(DoorOptions::Line::kPty));
  RzReceiver rz(door.caller_fd(), kRzArgs);
  door.SendKeys(std::string(kAltZ) + host.dir.path() + "FILES/game.zip\r");
  EXPECT_EQ(rz.Wait(15000), 0) << rz.Log();
  EXPECT_TRUE(rz.dir().ReadFile("GAME.ZIP") == content);
  EXPECT_EQ(door.Wait(15000), 0);
}

TEST(FileSendTest, ASignalOnALineThatTakesNothingStillEndsTheDoor) {
  BigSend send(26);
  ASSERT_TRUE(send.Started());
  send.receiver.relay->Stop();  // the caller's end reads no more: the line fills and stays full
  send.door.Signal(SIGTERM);
  EXPECT_EQ(send.door.Wait(15000), 255);
}

TEST(FileSendTest, TheEndOfTheRunDuringASendCancelsRzFirst) {
  // Each ending reaches the send at its next round: rz is cancelled (it ends by the
  // cancel, not by its own time-out), and the door then ends as asked.
  struct Case {
    const char* what;
    int signo;         // a signal to the door, or 0
    const char* keys;  // else keys typed on the sysop's keyboard
    int exit_code;
  };
  const Case cases[] = {
      {"SIGTERM", SIGTERM, nullptr, 255},
      {"SIGINT", SIGINT, nullptr, 255},
      {"SIGHUP", SIGHUP, nullptr, 99},
      {"Ctrl-C", 0, "\x03", 255},
      {"Alt-H hangs up", 0, "\x1bh", 0},
      {"Alt-L locks out", 0, "\x1bl", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BigSend send(24);
    ASSERT_TRUE(send.Started());
    if (c.signo != 0) {
      send.door.Signal(c.signo);
    } else {
      send.door.SendKeys(c.keys);
    }
    // rz gives up by itself only after 3 s without data (-t 30), and then says so.
    RzReceiver& rz = send.receiver.rz;
    const int rz_exit = rz.Wait(10000);
    EXPECT_NE(rz_exit, -1) << "rz still waits";
    EXPECT_NE(rz_exit, 0);
    EXPECT_EQ(rz.Log().find("TIMEOUT"), std::string::npos) << rz.Log();
    EXPECT_EQ(send.door.Wait(15000), c.exit_code);
    EXPECT_LT(rz.dir().ReadFile("BIG.BIN").size(), send.content.size());
    if (std::string(c.what) == "Alt-L locks out") {
      EXPECT_EQ(send.host.After().SecurityLevel(), 0);
    }
  }
}

}  // namespace
}  // namespace tallyon::testing
