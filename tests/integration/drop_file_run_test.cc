// The door started by a host that writes a drop file instead of the node files: the
// caller from DOOR32.SYS over a socket or from DOOR.SYS locally, nothing written back,
// and the caller's character set.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "session/drop_file.h"
#include "session/start_session.h"
#include "support/door_process.h"
#include "support/host_dir.h"

namespace tallyon::testing {
namespace {

constexpr char kPausePrompt[] = "Enter to continue";
constexpr char kProbe[] = "\x1b[6n\xC3\xA9\x1b[6n";

// The names of the files in the directory.
std::vector<std::string> FileNames(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A host with its shared files and TALLYON.INI, but no node files.
struct DropHost {
  TempDir dir;
  explicit DropHost(const std::string& name, const std::string& text) {
    dir.WriteFile("TALLYON.INI", PausingIni());
    dir.WriteFile(name, text);
  }
};

DoorOptions DropOptions(const DropHost& host, const std::string& name, DoorOptions::Line line) {
  DoorOptions options;
  options.host_dir = host.dir.path();
  options.line = line;
  // The drop file's name is looked up without regard to case.
  options.env = {{"TALLYON_DROPFILE", host.dir.path() + name}};
  return options;
}

TEST(DropFileRunTest, Door32SocketCallerGetsTheScreenOfTheNodeRecordCaller) {
  const std::string door32 = Door32Text(2, 5, 1);
  DropHost host("door32.sys", door32);
  DoorOptions options = DropOptions(host, "DOOR32.SYS", DoorOptions::Line::kTelnet);
  // Another number in TALLYON_LINE_FD: the drop file's handle wins.
  options.env.emplace_back("TALLYON_LINE_FD", "77");
  DoorProcess door(options);
  ASSERT_TRUE(door.WaitForCaller(kPausePrompt)) << door.StdoutBytes() << door.StderrBytes();
  door.SendCaller("\r");
  EXPECT_EQ(door.Wait(), 0);
  EXPECT_EQ(FileNames(host.dir), (std::vector<std::string>{"TALLYON.INI", "door32.sys"}));
  EXPECT_EQ(host.dir.ReadFile("door32.sys"), door32);

  // The same caller from node files, as the drop file fills the records.
  DropFileResult parsed = ParseDropFile(door32);
  ASSERT_TRUE(parsed) << parsed.error;
  const DropFile& drop = *parsed.file;
  NodeConfig config;
  SetDefaultColourStrings(config);
  TempDir records;
  WriteNodeFiles(records, 1, drop.user, config);
  records.WriteFile("TALLYON.INI", PausingIni());
  DoorOptions node_options;
  node_options.host_dir = records.path();
  node_options.line = DoorOptions::Line::kTelnet;
  node_options.args = {"-N1"};
  DoorProcess node_door(node_options);
  ASSERT_TRUE(node_door.WaitForCaller(kPausePrompt));
  node_door.SendCaller("\r");
  EXPECT_EQ(node_door.Wait(), 0);
  EXPECT_EQ(door.CallerBytes(), node_door.CallerBytes());
  EXPECT_NE(door.CallerBytes().find("20"), std::string::npos);
}

TEST(DropFileRunTest, DoorSysComZeroRunsLocallyAndWritesNothing) {
  const std::string door_sys = DoorSysText("COM0:");
  DropHost host("DOOR.SYS", door_sys);
  DoorOptions options = DropOptions(host, "door.sys", DoorOptions::Line::kNone);
  options.keys = "\r";
  DoorProcess door(options);
  EXPECT_EQ(door.Wait(), 0);
  std::string out = door.StdoutBytes();
  EXPECT_NE(out.find(kPausePrompt), std::string::npos) << out << door.StderrBytes();
  EXPECT_EQ(out.find("No dropfile!"), std::string::npos);
  EXPECT_EQ(FileNames(host.dir), (std::vector<std::string>{"DOOR.SYS", "TALLYON.INI"}));
  EXPECT_EQ(host.dir.ReadFile("DOOR.SYS"), door_sys);
  EXPECT_EQ(door.StderrBytes().find("PASSWORD1"), std::string::npos);
}

// The other hosts' drop files, as they write them for a caller at the board's own
// keyboard: the caller's screen, and nothing written back.
TEST(DropFileRunTest, DorInfoChainAndSfDoorsRunLocallyAndWriteNothing) {
  struct Case {
    const char* file_name;
    std::string text;
    const char* level;  // the caller's security level, on the screen after its label
  };
  const Case cases[] = {
      {"DORINFO1.DEF",
       "Some BBS\r\nSy\r\nSop\r\nCOM0\r\n0 BAUD,N,8,1\r\n0\r\nJOSE\r\nCANSECO\r\nTOWN\r\n1\r\n"
       "37\r\n60\r\n-1\r\n",
       "37"},
      {"CHAIN.TXT",
       "27\nHANDLE\nBOB MARX\n\n25\nM\n100\n10/14/91\n80\n25\n41\n0\n0\n1\n0\n3600\n\n\n\n\nKB\n0\n"
       "Some BBS\nPat\n64000\n0\n10\n19\n2\n3\n8N1\n",
       "41"},
      {"SFDOORS.DAT",
       "14\r\nMIKE W\r\nPASSWORD1\r\nMIKE\r\n0\r\n0\r\n45\r\n0\r\n\r\nTRUE\r\n43\r\n1\r\n2\r\n60\r\n"
       "0\r\n0\r\nFALSE\r\nFALSE\r\nFALSE\r\n0\r\nFALSE\r\n1\r\n1\r\n3\r\n",
       "43"},
  };
  for (const Case& c : cases) {
    DropHost host(c.file_name, c.text);
    DoorOptions options = DropOptions(host, c.file_name, DoorOptions::Line::kNone);
    options.keys = "\r";
    DoorProcess door(options);
    EXPECT_EQ(door.Wait(), 0) << c.file_name;
    std::string out = door.StdoutBytes();
    EXPECT_NE(out.find(kPausePrompt), std::string::npos) << c.file_name << out << door.StderrBytes();
    const std::size_t label = out.find("Security Lv");
    ASSERT_NE(label, std::string::npos) << c.file_name << out;
    EXPECT_NE(out.substr(label, 40).find(c.level), std::string::npos) << c.file_name << out;
    EXPECT_EQ(door.StderrBytes().find("tallyon: drop file"), std::string::npos) << door.StderrBytes();
    EXPECT_EQ(door.StderrBytes().find("PASSWORD1"), std::string::npos) << door.StderrBytes();
    EXPECT_EQ(FileNames(host.dir), (std::vector<std::string>{c.file_name, "TALLYON.INI"}));
    EXPECT_EQ(host.dir.ReadFile(c.file_name), c.text) << c.file_name;
  }
}

TEST(DropFileRunTest, AFileThatIsNoDropFileEndsAsNoDropfile) {
  DropHost host("DOOR.SYS", "COM1:\r\n19200\r\n");
  DoorOptions options = DropOptions(host, "DOOR.SYS", DoorOptions::Line::kNone);
  DoorProcess door(options);
  EXPECT_EQ(door.Wait(), 0);
  EXPECT_NE(door.StdoutBytes().find("No dropfile!"), std::string::npos);
  EXPECT_EQ(door.DiagnosticBytes(), "tallyon: drop file " + host.dir.path() +
                                    "DOOR.SYS: holds 2 lines; a DOOR.SYS has 31 or 52 "
                                    "(TALLYON_DROPFILE)\n");
  EXPECT_EQ(FileNames(host.dir), (std::vector<std::string>{"DOOR.SYS", "TALLYON.INI"}));
}

TEST(DropFileRunTest, StartUpFailuresNameWhatFailedOnStderr) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string needle;
  };
  TempDir empty;
  empty.WriteFile("COM1.SYS", DoorSysText("COM1:"));
  empty.WriteFile("LOCAL.SYS", DoorSysText("COM0:"));
  empty.WriteFile("HANDLE.SYS", Door32Text(2, 99, 1));
  WriteNodeFiles(empty, 1, FossilCaller(), PlainConfig());
  const Case cases[] = {
      {"no device", {}, {{"TALLYON_DROPFILE", empty.path() + "COM1.SYS"}, {"TALLYON_COM1", "/nonexistent/tty"}},
       "tallyon: the caller's line cannot be opened (status 8906): COM1 from line 1 of the drop "
       "file " + empty.path() + "COM1.SYS (/nonexistent/tty, TALLYON_COM1): No such file or "
       "directory\n"},
      {"no TALLYON.INI", {}, {{"TALLYON_DROPFILE", empty.path() + "LOCAL.SYS"}},
       "tallyon: TALLYON.INI is not in the current directory"},
      {"bad argument", {"X"}, {}, "tallyon: command line: \"X\" is not a switch"},
      {"long node", {"-N12"}, {}, "tallyon: command line: \"-N12\": the node number is one digit"},
      {"no caller record", {"-N4"}, {}, "tallyon: caller record " + empty.path() + "PCEDOOR.DA4: No such file or directory\n"},
      {"a drop file's handle that is no descriptor", {},
       {{"TALLYON_DROPFILE", empty.path() + "HANDLE.SYS"}},
       "tallyon: the caller's line cannot be opened (status 2950): descriptor 99 (line 2 of the "
       "drop file " + empty.path() + "HANDLE.SYS): Bad file descriptor\n"},
      {"TALLYON_LINE_FD that is no descriptor", {"-N1"}, {{"TALLYON_LINE_FD", "98"}},
       "tallyon: the caller's line cannot be opened (status 2950): descriptor 98 "
       "(TALLYON_LINE_FD): Bad file descriptor\n"},
      {"missing drop file", {}, {{"TALLYON_DROPFILE", empty.path() + "door32.sys"}},
       "tallyon: drop file " + empty.path() + "door32.sys: No such file or directory (TALLYON_DROPFILE)\n"},
  };
  for (const Case& c : cases) {
    DoorOptions options;
    options.host_dir = empty.path();
    options.args = c.args;
    options.env = c.env;
    DoorProcess door(options);
    door.Wait();
    EXPECT_NE(door.StderrBytes().find(c.needle), std::string::npos) << c.name << ": "
                                                                     << door.StderrBytes();
  }
}

// ---- A caller on stdin and stdout ------------------------------------------------

// A host that runs the door with the caller on a pair of pipes: the caller's keys
// come on stdin, the caller's bytes go to stdout; the sysop has no screen.
DoorOptions PipeCallerOptions(const TempDir& dir) {
  DoorOptions options;
  options.host_dir = dir.path();
  options.close_keys = false;
  options.no_terminal = true;
  return options;
}

TEST(StdioLineTest, APipePairIsTheCallersLine) {
  struct Case {
    const char* name;
    bool drop_file;  // DOOR32.SYS with handle 0, else node files and TALLYON_LINE_FD=0
    bool hang_up;    // the host closes the caller's input during the pause
    int level;
  };
  const Case cases[] = {
      {"node files, key", false, false, 0},
      {"node files, input closed", false, true, 99},
      {"DOOR32.SYS handle 0", true, false, 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.WriteFile("TALLYON.INI", PausingIni());
    DoorOptions options = PipeCallerOptions(dir);
    if (c.drop_file) {
      dir.WriteFile("DOOR32.SYS", Door32Text(1, 0, 2));
      options.env = {{"TALLYON_DROPFILE", dir.path() + "DOOR32.SYS"}};
    } else {
      WriteNodeFiles(dir, 1, FossilCaller(), PlainConfig());
      options.args = {"-N1", "-T"};
      options.env = {{"TALLYON_LINE_FD", "0"}};
    }
    DoorProcess door(options);
    ASSERT_TRUE(door.WaitForStdout(kPausePrompt)) << c.name << door.StderrBytes();
    if (c.hang_up) {
      door.CloseKeys();
    } else {
      door.SendKeys("\r");
    }
    EXPECT_EQ(door.Wait(), c.level) << c.name;
    EXPECT_EQ(door.StdoutBytes().find("No carrier"), std::string::npos) << c.name;
    if (c.hang_up) {
      EXPECT_NE(door.StderrBytes().find("a pipe; output on descriptor 1: carrier lost"),
                std::string::npos)
          << door.StderrBytes();
    }
  }
}

// ---- The caller's character set ----------------------------------------------------

struct CharsetRun {
  std::string caller;
  std::string stderr_text;
};

// A whole run for a caller on a pty; `answer` is sent once the probe has come.
CharsetRun RunWithCharset(const char* charset, const char* answer = nullptr) {
  TempDir dir;
  UserRecord caller = RemoteCaller(1);
  // Characters of the upper half of code page 437 in a text the screen shows.
  PutText(caller.bytes.data(), caller.bytes.size(), UserRecord::kLastDate, 9, "\xC4\xB3\x82\xFF");
  WriteNodeFiles(dir, 1, caller, PlainConfig());
  dir.WriteFile("TALLYON.INI", PausingIni());
  DoorOptions options;
  options.host_dir = dir.path();
  options.line = DoorOptions::Line::kPty;
  options.args = {"-N1", "-T"};
  if (charset != nullptr) options.env = {{"TALLYON_CALLER_CHARSET", charset}};
  DoorProcess door(options);
  if (answer != nullptr) {
    EXPECT_TRUE(door.WaitForCaller(kProbe));
    door.SendCaller(answer);
  }
  EXPECT_TRUE(door.WaitForCaller(kPausePrompt)) << door.CallerBytes();
  door.SendCaller("\r");
  EXPECT_EQ(door.Wait(), 0);
  return {door.CallerBytes(), door.StderrBytes()};
}

std::string DecodedUtf8(std::string bytes) {
  Utf8ToCp437 decoder;
  auto* data = reinterpret_cast<std::uint8_t*>(bytes.data());
  bytes.resize(decoder.Decode(data, bytes.size(), data));
  return bytes;
}

bool HasHighBytes(const std::string& bytes) {
  return std::any_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) != 0; });
}

// The caller's bytes of a run with "cp437" and with "utf8", made once.
const std::string& Cp437Run() {
  static const std::string bytes = RunWithCharset("cp437").caller;
  return bytes;
}
const std::string& Utf8Run() {
  static const std::string bytes = RunWithCharset("utf8").caller;
  return bytes;
}

TEST(CallerCharsetRunTest, Utf8CallerGetsTheSameScreenInUtf8) {
  const std::string& cp437 = Cp437Run();
  ASSERT_TRUE(HasHighBytes(cp437));
  EXPECT_EQ(RunWithCharset(nullptr).caller, cp437);
  const std::string& utf8 = Utf8Run();
  EXPECT_NE(utf8, cp437);
  EXPECT_TRUE(IsUtf8Text(utf8));
  EXPECT_EQ(DecodedUtf8(utf8), cp437);
  // An unknown setting is reported and the caller gets the bytes as they are.
  CharsetRun odd = RunWithCharset("latin1");
  EXPECT_EQ(odd.caller, cp437);
  EXPECT_NE(odd.stderr_text.find("TALLYON_CALLER_CHARSET: \"latin1\""), std::string::npos);
}

TEST(CallerCharsetRunTest, AutoAsksTheTerminalOnce) {
  const std::string& cp437 = Cp437Run();
  const std::string& utf8 = Utf8Run();
  const std::string erase_at_3_7 = "\x1b[3;7H\x1b[K";
  struct Case {
    const char* name;
    const char* answer;
    std::string after_probe;
  };
  const Case cases[] = {
      {"UTF-8 terminal", "\x1b[3;7R\x1b[3;8R", erase_at_3_7 + utf8},
      {"CP437 terminal", "\x1b[3;7R\x1b[3;9R", erase_at_3_7 + cp437},
      {"no answer", "", "\b\b  \b\b" + cp437},
  };
  for (const Case& c : cases) {
    std::string caller = RunWithCharset("auto", c.answer).caller;
    EXPECT_EQ(caller, std::string(kProbe) + c.after_probe) << c.name;
  }
}

}  // namespace
}  // namespace tallyon::testing
