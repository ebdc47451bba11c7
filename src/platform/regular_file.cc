#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/signals.h"

namespace tallyon {
namespace {

const char* KindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

bool SignalPending() { return PendingSignalEnd() != SignalEnd::kNone; }

}  // namespace

bool FileProblem::Missing() const { return kind == Kind::kError && error == ENOENT; }

bool FileProblem::Lasting() const {
  if (kind == Kind::kNotRegular || kind == Kind::kOtherFile) return true;
  if (kind != Kind::kError) return false;
  switch (error) {
    case EACCES:
    case EPERM:
    case ELOOP:
    case ENOTDIR:
    case ENAMETOOLONG:
    case EROFS:
      return true;
    default:
      return false;
  }
}

std::string Describe(const FileProblem& problem) {
  switch (problem.kind) {
    case FileProblem::Kind::kNone: return "read";
    case FileProblem::Kind::kError: return std::strerror(problem.error);
    case FileProblem::Kind::kNotRegular:
      return std::string(KindOfFile(problem.mode)) + ", not a regular file";
    case FileProblem::Kind::kTooLarge:
      return "larger than " + std::to_string(problem.bound) + " bytes";
    case FileProblem::Kind::kLocked: return "locked by another program";
    case FileProblem::Kind::kSignalled: return "the run was ended by a signal meanwhile";
    case FileProblem::Kind::kOtherFile: return "now names another file than the one read";
  }
  return "unknown";
}

FileProblem StatRegularFile(const std::string& path) {
  FileProblem problem;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    problem.kind = FileProblem::Kind::kError;
    problem.error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    problem.kind = FileProblem::Kind::kNotRegular;
    problem.mode = st.st_mode;
  }
  return problem;
}

namespace {

// OpenRegularFile, with the open file's status left in `st`.
int OpenRegular(const std::string& path, bool write, FileProblem& problem, struct stat& st) {
  problem = StatRegularFile(path);
  if (problem.kind != FileProblem::Kind::kNone) return -1;
  int flags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR && !SignalPending());
  if (fd < 0) {
    problem.kind = errno == EINTR ? FileProblem::Kind::kSignalled : FileProblem::Kind::kError;
    problem.error = errno;
    return -1;
  }
  if (::fstat(fd, &st) != 0) {
    problem.kind = FileProblem::Kind::kError;
    problem.error = errno;
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    problem.kind = FileProblem::Kind::kNotRegular;
    problem.mode = st.st_mode;
    ::close(fd);
    return -1;
  }
  int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

}  // namespace

int OpenRegularFile(const std::string& path, bool write, FileProblem& problem) {
  struct stat st {};
  return OpenRegular(path, write, problem, st);
}

int OpenRegularFile(const std::string& path, bool write, FileProblem& problem,
                    FileIdentity& identity) {
  struct stat st {};
  const int fd = OpenRegular(path, write, problem, st);
  identity = fd >= 0 ? FileIdentity{st.st_dev, st.st_ino} : FileIdentity{};
  return fd;
}

ReadableFile::~ReadableFile() { Close(); }

bool ReadableFile::Open(const std::string& path, std::uint64_t max_size) {
  Close();
  signalled_at_open_ = SignalPending();
  struct stat st {};
  fd_ = OpenRegular(path, false, problem_, st);
  if (fd_ < 0) return false;
  size_ = static_cast<std::uint64_t>(st.st_size);
  if (max_size != 0 && size_ > max_size) {
    problem_.kind = FileProblem::Kind::kTooLarge;
    problem_.bound = max_size;
    Close();
    return false;
  }
  return true;
}

bool ReadableFile::Interrupted() {
  if (signalled_at_open_ || !SignalPending()) return false;
  problem_.kind = FileProblem::Kind::kSignalled;
  return true;
}

long ReadableFile::Read(std::span<char> out) { return ReadLoop(out.data(), out.size(), -1); }

long ReadableFile::ReadAt(std::span<std::uint8_t> out, off_t offset) {
  return ReadLoop(out.data(), out.size(), offset);
}

long ReadableFile::ReadLoop(void* data, std::size_t size, off_t offset) {
  if (fd_ < 0) return -1;
  auto* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    if (Interrupted()) return -1;
    ssize_t n = offset < 0 ? ::read(fd_, bytes + done, size - done)
                           : ::pread(fd_, bytes + done, size - done,
                                     offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      problem_.kind = FileProblem::Kind::kError;
      problem_.error = errno;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

void ReadableFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

bool ReadWholeFile(const std::string& path, std::uint64_t max_size, std::string& text,
                   FileProblem& problem) {
  text.clear();
  ReadableFile file;
  if (!file.Open(path, max_size)) {
    problem = file.problem();
    return false;
  }
  // One byte more than the bound: a file that grew since it was opened is still caught.
  text.resize(static_cast<std::size_t>(max_size) + 1);
  long got = file.Read(text);
  if (got < 0) {
    problem = file.problem();
    text.clear();
    return false;
  }
  if (static_cast<std::uint64_t>(got) > max_size) {
    problem = FileProblem{};
    problem.kind = FileProblem::Kind::kTooLarge;
    problem.bound = max_size;
    text.clear();
    return false;
  }
  text.resize(static_cast<std::size_t>(got));
  problem = FileProblem{};
  return true;
}

}  // namespace tallyon
