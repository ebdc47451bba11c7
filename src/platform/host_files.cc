#include "platform/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>
#include "platform/clock.h"
#include "platform/regular_file.h"
#include "platform/signals.h"

namespace tallyon {

std::string ResolveHostPath(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) == 0) return path;
  std::size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) return path;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return path;
  std::string found = path;
  while (dirent* entry = readdir(d)) {
    if (strcasecmp(entry->d_name, base.c_str()) == 0) {
      found = (slash == std::string::npos ? std::string() : dir) + entry->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

bool RegularFileExists(const std::string& name) {
  struct stat st {};
  if (name.empty()) return false;
  if (stat(ResolveHostPath(name).c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode);
}

namespace {

// The pause between two attempts of an open, so that a host holding a file for a
// moment is waited for.
constexpr int kRetryPauseMs = 10;

}  // namespace

RecordFile::~RecordFile() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// The OFD lock and the flock lock of one kind on the whole file, so that a host
// locking its files either way is respected; false when either is refused.
bool LockWholeFile(int fd, short lock_type) {
  struct flock lock {};
  lock.l_type = lock_type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // the whole file
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) return false;
  return flock(fd, (lock_type == F_WRLCK ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
}

}  // namespace

bool RecordFile::OpenOnce(const std::string& path, Access access, ShareMode mode) {
  if (fd_ >= 0) Close();
  // Only regular files, opened without blocking: a FIFO or a device in a host file's
  // place cannot hold the open.
  FileIdentity identity;
  int fd = OpenRegularFile(ResolveHostPath(path), access == Access::kReadWrite, problem_, identity);
  if (fd < 0) return false;
  if (required_ && identity != *required_) {
    problem_ = FileProblem{};
    problem_.kind = FileProblem::Kind::kOtherFile;
    ::close(fd);
    return false;
  }
  short lock_type = -1;
  switch (mode) {
    case ShareMode::kDenyWrite: lock_type = F_RDLCK; break;
    case ShareMode::kDenyRead:
    case ShareMode::kDenyAll: lock_type = F_WRLCK; break;
    case ShareMode::kDenyNone:
    case ShareMode::kCompat: break;
  }
  if (lock_type == F_WRLCK && access == Access::kRead) lock_type = F_RDLCK;
  if (lock_type != -1 && !LockWholeFile(fd, lock_type)) {
    problem_ = FileProblem{};
    problem_.kind = FileProblem::Kind::kLocked;
    ::close(fd);
    return false;
  }
  fd_ = fd;
  identity_ = identity;
  written_ = false;
  return true;
}

bool RecordFile::Open(const std::string& path, Access access, ShareMode mode, int attempts,
                      Clock& clock, OnPendingEnd on_end) {
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (on_end == OnPendingEnd::kStop && PendingSignalEnd() != SignalEnd::kNone) {
      problem_.kind = FileProblem::Kind::kSignalled;
      return false;
    }
    if (OpenOnce(path, access, mode)) return true;
    // A FIFO or a device in the file's place stays one, a file nobody may read stays
    // so: no use trying again.
    if (problem_.Lasting()) return false;
    if (attempt < attempts) clock.Delay(kRetryPauseMs);
  }
  return false;
}

long RecordFile::ReadRecord(std::span<std::uint8_t> out, std::size_t index) {
  if (fd_ < 0) return -1;
  std::size_t done = 0;
  off_t offset = static_cast<off_t>(index * out.size());
  while (done < out.size()) {
    ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

namespace {

// Writes all of `bytes` at `offset`, as many writes as it takes.
bool WriteAllAt(int fd, const std::uint8_t* bytes, std::size_t count, off_t offset) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pwrite(fd, bytes + done, count - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

RecordFile::WriteResult RecordFile::WriteRecord(std::span<const std::uint8_t> data) {
  if (fd_ < 0) return WriteResult::kFailedOldKept;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return WriteResult::kFailedOldKept;
  const off_t old_size = st.st_size;
  std::vector<std::uint8_t> old(data.size());
  const long kept = ReadRecord(old);
  if (kept < 0) return WriteResult::kFailedOldKept;  // nothing written: nothing lost
  old.resize(static_cast<std::size_t>(kept));
  written_ = true;
  ssize_t n;
  do {
    n = ::pwrite(fd_, data.data(), data.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(data.size())) return WriteResult::kWritten;
  // Short or failed: what the host had goes back where the write reached, and a file
  // the write made longer gets its old length. errno stays the write's (0: short).
  const int write_errno = n < 0 ? errno : 0;
  const std::size_t reached = n < 0 ? 0 : static_cast<std::size_t>(n);
  const bool restored =
      WriteAllAt(fd_, old.data(), std::min(reached, old.size()), 0) &&
      (old_size >= static_cast<off_t>(reached) || ::ftruncate(fd_, old_size) == 0) &&
      ::fsync(fd_) == 0;
  errno = write_errno;
  return restored ? WriteResult::kFailedOldKept : WriteResult::kFailedTorn;
}

bool RecordFile::Close() {
  if (fd_ < 0) return false;
  bool ok = true;
  if (written_ && ::fsync(fd_) != 0) ok = false;
  if (::close(fd_) != 0) ok = false;
  fd_ = -1;
  written_ = false;
  return ok;
}

}  // namespace tallyon
