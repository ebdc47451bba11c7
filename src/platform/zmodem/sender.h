// Our ZMODEM sender: one file over the open caller's line, with an abort test and a
// status procedure. Three parts: the protocol's step machine (send_steps.cc: what
// to send next, and what each of the receiver's headers does in each stage), the
// file reader (file_reader.h), and the session driver (sender_session.cc: runs the
// steps, waits on the line, watches the carrier and the abort test, reports).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/serial_port.h"
#include "platform/zmodem/file_reader.h"
#include "platform/zmodem/frames.h"
#include "platform/zmodem/progress.h"
#include "platform/zmodem/reply_parser.h"

namespace tallyon::zmodem {

// How a send ended.
enum class [[nodiscard]] SendStatus : std::uint8_t {
  kOk,              // the file was received
  kNoLine,          // the port is not open
  kNoFile,          // the file cannot be opened or read (FileOpenResult says why)
  kAborted,         // the abort test said so
  kCarrierLost,
  kTimedOut,        // the receiver stopped answering, or the line took nothing
  kCancelled,       // the receiver cancelled or aborted
  kSkipped,         // the receiver did not want the file
  kRefused,         // the receiver could not write it
  kNotRun,          // no file was given
  kTooManyErrors,   // the receiver kept going back, or far more than the file was sent
};

struct SendOptions {
  int reply_timeout_ms = 10000;  // each wait for an answer, or for the line to take more
  int retries = 5;               // waits in a row without an answer before giving up
  std::size_t max_block = 8192;  // data subpacket size on a clean line
  int fin_timeout_ms = 2000;     // the one wait for the receiver's goodbye
  int cancel_ms = 500;           // the longest the cancel is offered to a line that takes nothing
};

// How the driver waits on the line between steps. The real one blocks in poll();
// tests put one of their own that moves a fake clock.
class LineWaits {
 public:
  virtual ~LineWaits() = default;
  // Until the line has room (`for_room`) or input, a signal came, or `timeout_ms`
  // passed; runs the port's Pump() before returning.
  virtual void Wait(SerialPort& port, bool for_room, int timeout_ms) = 0;
};
std::unique_ptr<LineWaits> MakePollLineWaits();

class Sender final : public FileSendProgress {
 public:
  using AbortTest = std::function<bool()>;
  using StatusProc = std::function<void(const FileSendProgress&, bool starting, bool ending)>;

  // `waits` null: the real waits in poll().
  Sender(SerialPort& port, Clock& clock, SendOptions options = {}, LineWaits* waits = nullptr);
  ~Sender() override;
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // kOk when the sender can work; kNoLine without an open line.
  [[nodiscard]] SendStatus Status() const { return status_; }
  void SetAbortTest(AbortTest test) { abort_test_ = std::move(test); }
  void SetStatusProc(StatusProc proc) { status_proc_ = std::move(proc); }
  void SetFile(const std::string& path) { path_ = path; }
  // Runs the whole send; returns its status. Whatever ends it (also an exception
  // from the abort test or the status procedure), the receiver is cancelled when
  // it still waits, the line leaves binary mode and the ending status call is made.
  [[nodiscard]] SendStatus Transmit();
  // Why the file could not be sent, after kNoFile.
  FileOpen FileOpenResult() const { return open_result_; }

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
  // Opens the file and starts; false (status kNoFile) when it cannot be sent.
  bool Begin();
  // One bounded piece of work: reads the receiver's replies (unless told not to:
  // while data flows they are read now and then, not per block), hands queued bytes
  // to the port and takes the next step; says what the sender waits for.
  Need Step(bool read_replies = true);
  // Ends the send with `status`: a cancel to the receiver when it still waits.
  void Fail(SendStatus status);
  Stage stage() const { return stage_; }
  SendStatus result() const { return result_; }
  // Milliseconds until the current wait times out (at least 0).
  int MillisToDeadline() const;
  // Line bytes handed to the port since the last call.
  std::size_t TakeHandedCount();
  // Unacknowledged file bytes allowed on the way now; 0: no limit.
  std::uint32_t Window() const { return window_; }
  std::size_t BlockSize() const { return block_; }

 private:
  using HeaderStep = void (Sender::*)(const Header&);

  SendStatus Run();
  void End();
  void ReadReplies();
  void OnReply(const Reply& reply);
  void OnHeader(const Header& header);
  // One per stage that waits for the receiver.
  void OnInitReply(const Header& header);
  void OnPositionReply(const Header& header);
  void OnDataReply(const Header& header);
  void OnFinReply(const Header& header);
  void OnAck(std::uint32_t position);
  void OnRestart(std::uint32_t position);
  void OnTimeout();
  // Queues the bytes of an action stage; false in a stage that waits for the receiver.
  bool TakeAction();
  void Wait(Stage stage, int timeout_ms);
  void Wait(Stage stage) { Wait(stage, options_.reply_timeout_ms); }
  bool FlushPending();
  // Bytes handed to the port in one call.
  std::size_t HandOverSize() const;
  void QueueHexHeader(const Header& header);
  void QueueBinaryHeader(const Header& header);
  void QueueFileInfo();
  void StartData(std::uint32_t position);
  void QueueNextBlock();
  std::uint8_t SubpacketEnd(std::uint32_t end, bool at_end) const;
  bool WindowFull() const;
  void QueueCancel();
  void Finish(SendStatus status);
  void Report(bool starting, bool ending);
  void CountError();

  SerialPort& port_;
  Clock& clock_;
  SendOptions options_;
  std::unique_ptr<LineWaits> own_waits_;
  LineWaits* waits_;
  SendStatus status_ = SendStatus::kOk;
  AbortTest abort_test_;
  StatusProc status_proc_;
  std::string path_;
  FileReader file_;
  FileOpen open_result_ = FileOpen::kOk;
  std::uint32_t file_size_ = 0;

  Stage stage_ = Stage::kStart;
  ReplyParser parser_;
  Escaper escaper_;
  Bytes pending_;            // built, not yet taken by the port
  std::size_t pending_at_ = 0;
  std::size_t handed_ = 0;        // line bytes handed over since TakeHandedCount
  std::int64_t deadline_ = 0;     // tick at which the current wait times out
  std::int64_t last_output_ = 0;  // tick at which the port last took bytes
  std::int64_t cancel_until_ = 0; // tick until which a cancel is offered to the line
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
  std::uint32_t window_ = 0;       // unacknowledged bytes allowed; 0: no limit
  std::uint32_t acked_ = 0;        // file position the receiver has acknowledged
  std::uint32_t last_query_ = 0;   // end of the last ZCRCQ subpacket
  bool window_wait_ = false;       // the window is full: waiting for a ZACK
  bool clean_since_restart_ = true;
  // The bound of a send: the highest place the receiver has said it holds, the
  // ZRPOS since that got no further, and the file bytes sent in all.
  std::uint32_t high_water_ = 0;
  int stale_restarts_ = 0;
  std::uint64_t data_sent_ = 0;
  std::uint16_t errors_ = 0;
  std::int64_t start_ticks_ = 0;
  bool started_ = false;
  bool line_stuck_ = false;  // the line took nothing: the last bytes could not go
  SendStatus result_ = SendStatus::kNotRun;
};

}  // namespace tallyon::zmodem
