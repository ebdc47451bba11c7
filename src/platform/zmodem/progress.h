// What a file send shows while it runs: the queries the transfer window makes of
// the sender.
#pragma once

#include <cstdint>
#include <string>

namespace tallyon {

class FileSendProgress {
 public:
  virtual ~FileSendProgress() = default;
  virtual std::int32_t FileSize() const = 0;
  // File bytes handed to the line, less those still waiting in the port's queue.
  virtual std::int32_t BytesTransferred() const = 0;
  // Size less transferred, never below 0.
  virtual std::int32_t BytesRemaining() const = 0;
  // Ticks since the send began.
  virtual std::int32_t ElapsedTicks() const = 0;
  // Where the send started in the file (not 0 when the receiver resumed).
  virtual std::int32_t StartPosition() const = 0;
  virtual std::uint16_t ErrorCount() const = 0;
  // Without its directory.
  virtual std::string FileName() const = 0;
  // Seconds to send `bytes` at the effective rate; 0 for 0 bytes or rate 0.
  virtual std::int32_t EstimateSeconds(std::int32_t bytes) const = 0;
};

}  // namespace tallyon
