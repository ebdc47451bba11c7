// Files the door reads: opened only when they are regular files, and never in a way
// that could block, so that a FIFO, a device or a directory in a file's place cannot
// hold the door. Anything else is reported as what it is.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

namespace tallyon {

// Why a file was not opened or not read whole.
struct FileProblem {
  enum class Kind {
    kNone,
    kError,       // open or stat failed: `error` is the errno (ENOENT: missing)
    kNotRegular,  // a directory, a FIFO, a device, a socket: `mode` says which
    kTooLarge,    // larger than the bound the caller gave
    kLocked,      // held under a lock by another program
    kSignalled,   // a signal that ends the run came meanwhile
    kOtherFile,   // the name now leads to another file than the one expected
  };
  Kind kind = Kind::kNone;
  int error = 0;
  mode_t mode = 0;
  std::uint64_t bound = 0;

  bool Missing() const;  // no such file at all
  // True when trying again in a moment cannot help: what stands there is no regular
  // file or another file, or the file cannot be reached or read (permissions, a
  // symlink loop, a path through a file, a read-only file system). A lock, a missing
  // file (a host writing it anew) may pass.
  bool Lasting() const;
};

// Which file an open descriptor is: its device and inode, whatever names lead to it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What went wrong, for the host's logs: "No such file or directory", "a FIFO, not a
// regular file", "Permission denied", "larger than 4096 bytes", ...
std::string Describe(const FileProblem& problem);

// kNone when `path` names a regular file (after symlinks); else why not. Nothing is
// opened.
FileProblem StatRegularFile(const std::string& path);

// Opens `path` as it stands (O_RDONLY, or O_RDWR when `write` is set) when it is a
// regular file: stat first, so that nothing else is ever opened, then open with
// O_NONBLOCK and O_NOCTTY, fstat again (the name may have changed meanwhile), and the
// blocking mode cleared. Close-on-exec. -1 with `problem` set on any failure.
int OpenRegularFile(const std::string& path, bool write, FileProblem& problem);
// The same, with the open file's identity in `identity`.
int OpenRegularFile(const std::string& path, bool write, FileProblem& problem,
                    FileIdentity& identity);

// A regular file opened for reading, closed when it goes.
class ReadableFile {
 public:
  ReadableFile() = default;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;
  ~ReadableFile();

  // Opens `path` through OpenRegularFile; with `max_size` not 0 a larger file is
  // refused (kTooLarge). False with problem() set.
  bool Open(const std::string& path, std::uint64_t max_size = 0);
  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

  // Reads from the file's offset until `out` is full or the file ends; the count, or -1
  // on an error or when a signal that ends the run came (a signal already pending at
  // Open does not stop it: the end of run may still read).
  long Read(std::span<char> out);
  // The same at `offset`, without moving the file's offset.
  long ReadAt(std::span<std::uint8_t> out, off_t offset);
  void Close();

  const FileProblem& problem() const { return problem_; }

 private:
  bool Interrupted();
  // Read's loop: at `offset`, or from the file's offset when it is negative.
  long ReadLoop(void* data, std::size_t size, off_t offset);

  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool signalled_at_open_ = false;
  FileProblem problem_;
};

// Reads the whole regular file at `path`, of at most `max_size` bytes (not 0), into
// `text`.
// False with `problem` set.
bool ReadWholeFile(const std::string& path, std::uint64_t max_size, std::string& text,
                   FileProblem& problem);

}  // namespace tallyon
