// The file a ZMODEM send reads: opened without blocking, taken only when it is a
// regular file (OpenRegularFile) that ZMODEM's 32-bit positions (and the window's counts) can carry,
// read ahead in large pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tallyon::zmodem {

enum class FileOpen : std::uint8_t {
  kOk,
  kMissing,     // no such file
  kNotRegular,  // a directory, a FIFO, a device
  kTooBig,      // 2 GiB or more
  kUnreadable,  // no read permission, or another error
};

class FileReader {
 public:
  FileReader() = default;
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  [[nodiscard]] FileOpen Open(const std::string& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  std::uint32_t Size() const { return size_; }
  std::int64_t ModifiedTime() const { return mtime_; }
  std::uint32_t Mode() const { return mode_; }
  // Up to `want` bytes at `position` (pointing into the read-ahead buffer, valid
  // until the next call); their count, fewer at the end of the file, -1 on a read
  // error.
  std::int64_t Bytes(std::uint32_t position, std::size_t want, const std::uint8_t*& bytes);
  // The CRC-32 of the file's first `length` bytes (the whole file for 0).
  std::uint32_t Crc32Of(std::uint32_t length);

 private:
  int fd_ = -1;
  std::uint32_t size_ = 0;
  std::int64_t mtime_ = 0;
  std::uint32_t mode_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::uint32_t buffer_start_ = 0;
};

// What the sysop is told of a file that cannot be sent.
const char* FileOpenText(FileOpen result);

}  // namespace tallyon::zmodem
