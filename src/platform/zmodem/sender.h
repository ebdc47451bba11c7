// Our ZMODEM sender: one file over the open caller's line, as a step machine that
// Transmit drives, with an abort test and a status procedure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/clock.h"
#include "platform/serial_port.h"
#include "platform/zmodem/frames.h"
#include "platform/zmodem/progress.h"
#include "platform/zmodem/reply_parser.h"

namespace tallyon::zmodem {

// Statuses of a send (0 = the file was received).
inline constexpr std::uint16_t kSendOk = 0;
inline constexpr std::uint16_t kSendNoLine = 1;       // the port is not open
inline constexpr std::uint16_t kSendNoFile = 2;       // the file cannot be opened or read
inline constexpr std::uint16_t kSendAborted = 3;      // the abort test said so
inline constexpr std::uint16_t kSendCarrierLost = 4;
inline constexpr std::uint16_t kSendTimedOut = 5;     // the receiver stopped answering
inline constexpr std::uint16_t kSendCancelled = 6;    // the receiver cancelled or aborted
inline constexpr std::uint16_t kSendSkipped = 7;      // the receiver did not want the file
inline constexpr std::uint16_t kSendRefused = 8;      // the receiver could not write it
inline constexpr std::uint16_t kSendNotRun = 9;       // no file was given
inline constexpr std::uint16_t kSendTooManyErrors = 10;  // the receiver kept going back

struct SendOptions {
  int reply_timeout_ms = 10000;  // each wait for an answer, or for the line to take more
  int retries = 5;               // waits in a row without an answer before giving up
  std::size_t max_block = 8192;  // data subpacket size on a clean line
};

class Sender final : public FileSendProgress {
 public:
  using AbortTest = std::function<bool()>;
  using StatusProc = std::function<void(const FileSendProgress&, bool starting, bool ending)>;

  Sender(SerialPort& port, Clock& clock, SendOptions options = {});
  ~Sender() override;
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // 0 when the sender can work; kSendNoLine without an open line.
  std::uint16_t Status() const { return status_; }
  void SetAbortTest(AbortTest test) { abort_test_ = std::move(test); }
  void SetStatusProc(StatusProc proc) { status_proc_ = std::move(proc); }
  void SetFile(const std::string& path) { path_ = path; }
  // Runs the whole send; returns its status.
  std::uint16_t Transmit();

  std::int32_t FileSize() const override;
  std::int32_t BytesTransferred() const override;
  std::int32_t BytesRemaining() const override;
  std::int32_t ElapsedTicks() const override;
  std::int32_t StartPosition() const override;
  std::uint16_t ErrorCount() const override { return errors_; }
  std::string FileName() const override;
  std::int32_t EstimateSeconds(std::int32_t bytes) const override;

  // The steps, for Transmit and the tests.
  enum class Stage : std::uint8_t {
    kStart, kWaitInit, kFileInfo, kWaitPosition, kData, kWaitAck, kEof, kWaitEofReply, kFin,
    kWaitFin, kDone
  };
  // kMore: step again at once; kNothing: the send is over.
  enum class Need : std::uint8_t { kMore, kInput, kOutputRoom, kNothing };
  // One bounded piece of work: reads the receiver's replies (unless told not to:
  // while data flows they are read a few hundred times a second, not per block),
  // hands queued bytes to the port and takes the next step; says what the sender
  // waits for.
  Need Step(bool read_replies = true);
  // Ends the send with `status`: a cancel to the receiver when it still waits.
  void Fail(std::uint16_t status);
  Stage stage() const { return stage_; }
  // Milliseconds until the current wait times out (at least 0).
  int MillisToDeadline() const;

 private:
  bool OpenFile();
  void ReadReplies();
  void OnReply(const Reply& reply);
  void OnHeader(const Header& header);
  void OnTimeout();
  // Queues the bytes of an action stage; false in a stage that waits for the receiver.
  bool TakeAction();
  void Wait(Stage stage);
  void Queue(const Bytes& bytes);
  bool FlushPending();
  // Bytes handed to the port in one call.
  std::size_t HandOverSize() const;
  void QueueHexHeader(const Header& header);
  void QueueBinaryHeader(const Header& header);
  void QueueFileInfo();
  void StartData(std::uint32_t position);
  void QueueNextBlock();
  bool WindowFull() const;
  // Up to `want` file bytes at `position` from the read-ahead buffer; their count.
  std::size_t FileBytes(std::uint32_t position, std::size_t want, const std::uint8_t*& bytes);
  void QueueFileCrc(std::uint32_t length);
  void QueueCancel();
  void Finish(std::uint16_t status);
  void Report(bool starting, bool ending);
  void CountError();

  SerialPort& port_;
  Clock& clock_;
  SendOptions options_;
  std::uint16_t status_ = kSendOk;
  AbortTest abort_test_;
  StatusProc status_proc_;
  std::string path_;
  int fd_ = -1;
  std::uint32_t file_size_ = 0;
  std::int64_t mtime_ = 0;
  std::uint32_t mode_ = 0;

  Stage stage_ = Stage::kStart;
  ReplyParser parser_;
  Escaper escaper_;
  Bytes pending_;            // built, not yet taken by the port
  std::size_t pending_at_ = 0;
  std::int64_t deadline_ = 0;     // tick at which the current wait times out
  std::int64_t last_output_ = 0;  // tick at which the port last took bytes
  int tries_ = 0;

  // From the receiver's ZRINIT.
  bool crc32_ = false;
  bool ack_each_ = false;          // no full duplex or no overlapped I/O: ZCRCW each time
  std::uint32_t rx_buffer_ = 0;    // 0: no limit

  std::uint32_t start_position_ = 0;
  std::uint32_t position_ = 0;     // next file byte to put in a subpacket
  std::uint32_t frame_start_ = 0;  // file position of the current ZDATA frame
  std::uint32_t built_end_ = 0;    // file position where the queued data ends
  std::size_t block_ = 1024;
  int clean_blocks_ = 0;
  std::uint32_t last_restart_ = 0;  // where the last ZRPOS during the data asked to go
  int restarts_ = 0;                // ZRPOS in a row that got no further than that
  std::uint32_t window_ = 0;        // unacknowledged bytes allowed; 0: no limit
  std::uint32_t acked_ = 0;         // file position the receiver has acknowledged
  std::uint32_t last_query_ = 0;    // end of the last ZCRCQ subpacket
  bool window_wait_ = false;        // the window is full: waiting for a ZACK
  bool restart_pending_ = false;    // restarted; the receiver has not acknowledged since
  bool eof_after_ack_ = false;
  std::uint16_t errors_ = 0;
  std::int64_t start_ticks_ = 0;
  bool started_ = false;
  bool line_stuck_ = false;  // the line took nothing for the whole time-out
  std::uint16_t result_ = kSendNotRun;
  Bytes file_buffer_;            // file bytes read ahead
  std::uint32_t buffer_start_ = 0;  // file position of file_buffer_[0]
};

}  // namespace tallyon::zmodem
