#include "platform/regular_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "support/host_dir.h"

namespace tallyon {
namespace {

using testing::TempDir;

// What stands in the file's place, how the open fails and what the logs say of it.
struct Case {
  const char* name;
  std::function<void(const std::string& path)> make;
  FileProblem::Kind kind;
  int error;             // kError: the errno
  const char* describe;  // the log text
};

void MakeUnixSocket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
}

// Nothing but a regular file is ever opened; a FIFO is not even opened (that would
// wait for a writer without O_NONBLOCK, and a device open may act on the device).
TEST(RegularFileTest, AnythingButARegularFileIsRefusedAsWhatItIs) {
  const Case cases[] = {
      {"missing", [](const std::string&) {}, FileProblem::Kind::kError, ENOENT,
       "No such file or directory"},
      {"directory", [](const std::string& p) { ::mkdir(p.c_str(), 0700); },
       FileProblem::Kind::kNotRegular, 0, "a directory, not a regular file"},
      {"fifo", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); },
       FileProblem::Kind::kNotRegular, 0, "a FIFO, not a regular file"},
      {"zero", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
       FileProblem::Kind::kNotRegular, 0, "a character device, not a regular file"},
      {"socket", MakeUnixSocket, FileProblem::Kind::kNotRegular, 0,
       "a socket, not a regular file"},
      {"loop", [](const std::string& p) { ASSERT_EQ(::symlink(p.c_str(), p.c_str()), 0); },
       FileProblem::Kind::kError, ELOOP, "Too many levels of symbolic links"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + c.name;
    c.make(path);
    FileProblem problem;
    EXPECT_EQ(OpenRegularFile(path, false, problem), -1);
    EXPECT_EQ(problem.kind, c.kind);
    if (c.kind == FileProblem::Kind::kError) {
      EXPECT_EQ(problem.error, c.error);
    }
    EXPECT_EQ(Describe(problem), c.describe);
    EXPECT_EQ(problem.Missing(), std::string(c.name) == "missing");
    ReadableFile file;
    EXPECT_FALSE(file.Open(path));
    EXPECT_EQ(Describe(file.problem()), c.describe);
    std::string text = "old";
    EXPECT_FALSE(ReadWholeFile(path, 100, text, problem));
    EXPECT_EQ(Describe(problem), c.describe);
    EXPECT_EQ(text, "");
  }
}

// A regular file, also through a symlink, is read whole and left blocking; a bound
// refuses a larger file before a byte is read.
TEST(RegularFileTest, ARegularFileIsReadWithinItsBound) {
  TempDir dir;
  dir.WriteFile("INI", "line 1\r\nline 2\r\n");
  ASSERT_EQ(::symlink((dir.path() + "INI").c_str(), (dir.path() + "link").c_str()), 0);
  for (const char* name : {"INI", "link"}) {
    SCOPED_TRACE(name);
    std::string text;
    FileProblem problem;
    ASSERT_TRUE(ReadWholeFile(dir.path() + name, 16, text, problem)) << Describe(problem);
    EXPECT_EQ(text, "line 1\r\nline 2\r\n");
    EXPECT_FALSE(ReadWholeFile(dir.path() + name, 15, text, problem));
    EXPECT_EQ(problem.kind, FileProblem::Kind::kTooLarge);
    EXPECT_EQ(Describe(problem), "larger than 15 bytes");
  }
  ReadableFile file;
  ASSERT_TRUE(file.Open(dir.path() + "INI"));
  EXPECT_EQ(file.size(), 16u);
  EXPECT_EQ(::fcntl(file.fd(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(file.fd(), F_GETFD) & FD_CLOEXEC, 0);
  std::uint8_t part[6] = {};
  EXPECT_EQ(file.ReadAt(part, 8), 6);
  EXPECT_EQ(std::string(part, part + 6), "line 2");
  char rest[32] = {};
  EXPECT_EQ(file.Read(rest), 16);  // ReadAt left the offset at the start
  EXPECT_EQ(file.Read(rest), 0);
}

// Opened to be written (the record write-back), the same rules hold.
TEST(RegularFileTest, TheWriteOpenTakesOnlyRegularFiles) {
  TempDir dir;
  dir.WriteFile("REC", "abc");
  ASSERT_EQ(::mkfifo((dir.path() + "FIFO").c_str(), 0600), 0);
  FileProblem problem;
  int fd = OpenRegularFile(dir.path() + "REC", true, problem);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::write(fd, "x", 1), 1);
  ::close(fd);
  EXPECT_EQ(dir.ReadFile("REC"), "xbc");
  EXPECT_EQ(OpenRegularFile(dir.path() + "FIFO", true, problem), -1);
  EXPECT_EQ(Describe(problem), "a FIFO, not a regular file");
}

}  // namespace
}  // namespace tallyon
