#include "platform/zmodem/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "platform/regular_file.h"
#include "platform/zmodem/crc.h"

namespace tallyon::zmodem {
namespace {

constexpr std::size_t kReadAhead = 64 * 1024;

}  // namespace

FileReader::~FileReader() { Close(); }

void FileReader::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffer_.clear();
}

FileOpen FileReader::Open(const std::string& path) {
  Close();
  FileProblem problem;
  int fd = OpenRegularFile(path, false, problem);
  if (fd < 0) {
    if (problem.Missing()) return FileOpen::kMissing;
    if (problem.kind == FileProblem::Kind::kNotRegular) return FileOpen::kNotRegular;
    return FileOpen::kUnreadable;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return FileOpen::kUnreadable;
  }
  if (info.st_size > INT32_MAX) {
    ::close(fd);
    return FileOpen::kTooBig;
  }
  fd_ = fd;
  size_ = static_cast<std::uint32_t>(info.st_size);
  mtime_ = info.st_mtime;
  mode_ = static_cast<std::uint32_t>(info.st_mode);
  buffer_start_ = 0;
  return FileOpen::kOk;
}

std::int64_t FileReader::Bytes(std::uint32_t position, std::size_t want,
                               const std::uint8_t*& bytes) {
  std::uint32_t end = buffer_start_ + static_cast<std::uint32_t>(buffer_.size());
  if (position < buffer_start_ || position + want > end) {
    buffer_.resize(std::max(kReadAhead, want));
    ssize_t got = ::pread(fd_, buffer_.data(), buffer_.size(), position);
    if (got < 0) {
      buffer_.clear();
      return -1;
    }
    buffer_.resize(static_cast<std::size_t>(got));
    buffer_start_ = position;
    end = position + static_cast<std::uint32_t>(got);
  }
  bytes = buffer_.data() + (position - buffer_start_);
  return static_cast<std::int64_t>(std::min<std::size_t>(want, end - position));
}

std::uint32_t FileReader::Crc32Of(std::uint32_t length) {
  if (length == 0 || length > size_) length = size_;
  std::uint32_t crc = kCrc32Start;
  std::uint8_t chunk[8192];
  std::uint32_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd_, chunk, std::min<std::size_t>(sizeof chunk, length - done), done);
    if (n <= 0) break;
    crc = Crc32Update(chunk, static_cast<std::size_t>(n), crc);
    done += static_cast<std::uint32_t>(n);
  }
  return Crc32Final(crc);
}

const char* FileOpenText(FileOpen result) {
  switch (result) {
    case FileOpen::kOk: return "";
    case FileOpen::kMissing: return "no such file";
    case FileOpen::kNotRegular: return "not a regular file";
    case FileOpen::kTooBig: return "too big to send (2 GiB or more)";
    case FileOpen::kUnreadable: return "cannot be read";
  }
  return "";
}

}  // namespace tallyon::zmodem
