// Files in a bad state in the place of the door's own file, the host's files and the
// drop file: a device, a FIFO, a directory, a file nobody may read, a symlink loop.
// None of them holds the door; each is the file's missing case, named on stderr.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/door_process.h"
#include "support/host_dir.h"

namespace tallyon::testing {
namespace {

// A TALLYON.INI without the pause: the screen ends at once.
std::string IniWithoutPause() {
  std::string text = "TALLYON\r\n";
  for (int line = 2; line <= 11; ++line) text += "Colour=@X0F\r\n";
  return text + "Pause=No\r\n";
}

// A local caller's host: the run needs no line.
struct BadHost {
  TempDir dir;
  BadHost() {
    WriteNodeFiles(dir, 1, LocalCaller(), PlainConfig());
    dir.WriteFile("TALLYON.INI", IniWithoutPause());
    dir.WriteFile("BBS.DAT", std::string(131, '\0'));
    dir.WriteFile("PROTOCOL.CFG", std::string(380, '\0'));
    dir.WriteFile("CONFER.CFG", std::string(718, '\0'));
  }
  DoorOptions Options() const {
    DoorOptions options;
    options.args = {"-N1"};
    options.host_dir = dir.path();
    options.file_modes_hold = true;
    return options;
  }
};

// What to put in a file's place, and how stderr names it.
struct BadKind {
  const char* name;
  std::function<void(const std::string& path)> make;
  const char* what;
};

void Replace(const std::string& path) { ::unlink(path.c_str()); }

const std::vector<BadKind>& BadKinds() {
  static const std::vector<BadKind> kinds = {
      {"missing", [](const std::string& p) { Replace(p); }, "No such file or directory"},
      {"directory",
       [](const std::string& p) {
         Replace(p);
         ::mkdir(p.c_str(), 0700);
       },
       "a directory, not a regular file"},
      {"FIFO",
       [](const std::string& p) {
         Replace(p);
         ::mkfifo(p.c_str(), 0600);
       },
       "a FIFO, not a regular file"},
      {"/dev/zero",
       [](const std::string& p) {
         Replace(p);
         ::symlink("/dev/zero", p.c_str());
       },
       "a character device, not a regular file"},
      {"mode 000", [](const std::string& p) { ::chmod(p.c_str(), 0); }, "Permission denied"},
      {"symlink loop",
       [](const std::string& p) {
         Replace(p);
         ::symlink(p.c_str(), p.c_str());
       },
       "Too many levels of symbolic links"},
  };
  return kinds;
}

// TALLYON.INI in a bad state ends the door with 255 at once, saying what stands there;
// a missing one keeps its own message.
TEST(BadFilesTest, ABadTallyonIniEndsWith255AndSaysWhatItIs) {
  for (const BadKind& kind : BadKinds()) {
    SCOPED_TRACE(kind.name);
    BadHost host;
    kind.make(host.dir.path() + "TALLYON.INI");
    DoorProcess door(host.Options());
    EXPECT_EQ(door.Wait(), 255) << "the door held the node";
    const std::string expected =
        std::string(kind.name) == std::string("missing")
            ? "tallyon: TALLYON.INI is not in the current directory (the door's colours and "
              "switches)\n"
            : std::string("tallyon: TALLYON.INI in the current directory cannot be read: ") +
                  kind.what + "\n";
    EXPECT_EQ(door.DiagnosticBytes(), expected);
    EXPECT_NE(door.StdoutBytes().find("File TALLYON.INI is not found!"), std::string::npos);
  }
}

// BBS.DAT, PROTOCOL.CFG and CONFER.CFG in a bad state: the screen is shown all the
// same, and one line says which file and what was wrong with it.
TEST(BadFilesTest, ABadHostFileIsNamedAndTheScreenIsShown) {
  struct HostFile {
    const char* name;
    const char* outcome;
  };
  const HostFile files[] = {
      {"BBS.DAT", "its record reads as zeros"},
      {"PROTOCOL.CFG", "its record reads as zeros"},
      {"CONFER.CFG", "no conference name is shown"},
  };
  for (const HostFile& file : files) {
    for (const BadKind& kind : BadKinds()) {
      SCOPED_TRACE(std::string(file.name) + ", " + kind.name);
      BadHost host;
      const std::string path = host.dir.path() + file.name;
      kind.make(path);
      DoorProcess door(host.Options());
      EXPECT_EQ(door.Wait(), 0);
      EXPECT_EQ(door.DiagnosticBytes(), std::string("tallyon: ") + file.name + " " + path + ": " +
                                        kind.what + "; " + file.outcome + "\n");
      EXPECT_NE(door.StdoutBytes().find("Number Call"), std::string::npos);
    }
  }
}

// A caller record in a bad state is no caller record: "No dropfile!" and exit 0, with
// what stands there on stderr.
TEST(BadFilesTest, ABadCallerRecordEndsAsNoDropfile) {
  for (const BadKind& kind : BadKinds()) {
    SCOPED_TRACE(kind.name);
    BadHost host;
    const std::string path = host.dir.path() + "PCEDOOR.DA1";
    kind.make(path);
    DoorProcess door(host.Options());
    EXPECT_EQ(door.Wait(), 0) << "the door held the node";
    const std::string how = std::string(kind.name) == "mode 000" ? ": cannot be opened: " : ": ";
    EXPECT_EQ(door.DiagnosticBytes(), "tallyon: caller record " + path + how + kind.what + "\n");
    EXPECT_NE(door.StdoutBytes().find("No dropfile!"), std::string::npos);
  }
}

// A drop file in a bad state is no drop file: "No dropfile!" and exit 0 at once, never
// an open that waits for a writer.
TEST(BadFilesTest, ABadDropFileEndsAsNoDropfile) {
  for (const BadKind& kind : BadKinds()) {
    SCOPED_TRACE(kind.name);
    BadHost host;
    const std::string path = host.dir.path() + "DOOR32.SYS";
    host.dir.WriteFile("DOOR32.SYS", "0\r\n0\r\n0\r\nBBS\r\n1\r\nA B\r\nAB\r\n10\r\n60\r\n1\r\n1\r\n");
    kind.make(path);
    DoorOptions options = host.Options();
    options.args = {};
    options.env = {{"TALLYON_DROPFILE", path}};
    DoorProcess door(options);
    EXPECT_EQ(door.Wait(), 0) << "the door held the node";
    EXPECT_EQ(door.DiagnosticBytes(),
              "tallyon: drop file " + path + ": " + kind.what + " (TALLYON_DROPFILE)\n");
    EXPECT_NE(door.StdoutBytes().find("No dropfile!"), std::string::npos);
  }
}

// A DOOR.SYS whose first line is no COM port says so, also under another name, and is
// not read as a DOOR32.SYS with a bad eighth line.
TEST(BadFilesTest, ADoorSysWithoutItsComLineSaysSo) {
  for (const char* name : {"DOOR.SYS", "NODE1.DRP"}) {
    SCOPED_TRACE(name);
    BadHost host;
    std::string text;
    for (int line = 1; line <= 52; ++line) text += (line == 1 ? "TCP" : "0") + std::string("\r\n");
    host.dir.WriteFile(name, text);
    DoorOptions options = host.Options();
    options.args = {};
    options.env = {{"TALLYON_DROPFILE", host.dir.path() + name}};
    DoorProcess door(options);
    EXPECT_EQ(door.Wait(), 0);
    EXPECT_EQ(door.DiagnosticBytes(), "tallyon: drop file " + host.dir.path() + name +
                                      ": line 1 (comm port) is not COM0: to COM255: "
                                      "(TALLYON_DROPFILE)\n");
  }
}

}  // namespace
}  // namespace tallyon::testing
