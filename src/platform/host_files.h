// Host files: name lookup that forgives the letter case of copied DOS directories,
// and record files opened under DOS-style sharing modes kept as OFD locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/regular_file.h"

namespace tallyon {

class Clock;

// The sharing part of a DOS open mode, for the opens that follow.
enum class ShareMode {
  kDenyNone,   // 40h: no lock
  kDenyWrite,  // 20h: shared lock
  kDenyRead,   // 30h: exclusive lock (Linux cannot deny reading alone)
  kDenyAll,    // 10h: exclusive lock
  kCompat,     // 02h plain read/write: no lock
};

// The name as given when such a file exists; else the first entry of its directory
// whose name matches it without regard to case; else the name as given.
std::string ResolveHostPath(const std::string& path);

// True when the name (after ResolveHostPath) is an existing regular file: a FIFO or a
// device in a file's place would block the door on its open or its first read. Every
// error gives false.
bool RegularFileExists(const std::string& name);

// A host record file, opened for one operation and closed at once.
class RecordFile {
 public:
  enum class Access { kRead, kReadWrite };

  RecordFile() = default;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  ~RecordFile();

  // Later opens succeed only on this very file (device and inode), wherever the name
  // leads by then (symlinks followed): another file there is a failed open
  // (kOtherFile), never opened for writing or locked.
  void RequireFile(const FileIdentity& identity) { required_ = identity; }

  // One attempt: opens an existing regular file without blocking and takes the lock
  // of `mode` on the whole file without waiting, both as an OFD lock and as a flock
  // lock. A refused lock is a failed open.
  bool OpenOnce(const std::string& path, Access access, ShareMode mode);
  // Whether a pending end of the run (a signal, a Ctrl-C) stops the retries of an
  // open: those of a running door do; the write-back at the end does not, so that
  // the records still go back.
  enum class OnPendingEnd { kStop, kGoOn };
  // OpenOnce until it succeeds or `attempts` have failed, 10 ms of `clock` apart.
  // With kStop, a pending end is looked at before each attempt and ends the loop.
  bool Open(const std::string& path, Access access, ShareMode mode, int attempts, Clock& clock,
            OnPendingEnd on_end = OnPendingEnd::kStop);

  bool IsOpen() const { return fd_ >= 0; }
  // The open file's device and inode.
  const FileIdentity& identity() const { return identity_; }
  // Why the last open failed.
  const FileProblem& problem() const { return problem_; }
  // Reads record `index` of `out.size()` bytes; the number of bytes read (short at
  // the end of the file), or -1 on an error.
  long ReadRecord(std::span<std::uint8_t> out, std::size_t index = 0);
  // How a write of a record ended.
  enum class WriteResult {
    kWritten,
    kFailedOldKept,  // the write was short or failed; the file holds its old bytes
    kFailedTorn,     // that, and putting the old bytes back failed too
  };
  // Writes the first record whole with one positioned write. If that write is short
  // or fails, the bytes the file held there are put back (read just before, under the
  // same lock) and a file the write made longer gets its old length again.
  [[nodiscard]] WriteResult WriteRecord(std::span<const std::uint8_t> data);
  // Flushes written data to disk and closes; false when either fails.
  bool Close();

 private:
  int fd_ = -1;
  bool written_ = false;
  FileProblem problem_;
  FileIdentity identity_;
  std::optional<FileIdentity> required_;
};

}  // namespace tallyon
