// The sender's step machine: the protocol of one file send, free of I/O. The
// receiver's bytes and the line's state (the clock, what the port still holds) go
// in; actions come out (write these bytes, drop what the port holds, read the file
// here, wait until then, done with this status). The driver (sender.h) owns the
// port, the clock, the file and the waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/zmodem/frames.h"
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
  // Each wait for an answer, counted from when the bytes asking for it have left the
  // port, and longer by what is still queued ahead of them at the line's rate.
  int reply_timeout_ms = 10000;
  int retries = 5;               // waits in a row without an answer before giving up
  std::size_t max_block = 8192;  // data subpacket size on a clean line
  int fin_timeout_ms = 2000;     // the one wait for the receiver's goodbye
  // The longest the cancel is offered to a line that takes nothing, and given to
  // leave one that does: a signal ends the run soon after.
  int cancel_ms = 300;
};

// What the machine knows of the line.
struct LineFacts {
  bool telnet = false;              // a connection: CR and FFh are not plain bytes
  std::uint32_t bytes_per_second = 0;  // the line's rate; 0 for none (a connection)
};

// What the machine knows of the file.
struct FileFacts {
  std::string name;  // without its directory
  std::uint32_t size = 0;
  std::int64_t mtime = 0;
  std::uint32_t mode = 0;
};

// The line at the moment of a call.
struct LineNow {
  std::int64_t ms = 0;     // the clock
  std::size_t queued = 0;  // bytes handed to the port that have not left it yet
  std::size_t unsent = 0;  // of those, the ones not sent yet (a connection's)
};

enum class ActionKind : std::uint8_t {
  kWrite,       // hand `bytes` to the port; Wrote() says how many it took
  kDropQueued,  // throw away what the port still holds (its buffer, a tty's driver queue)
  kReadFile,    // `length` file bytes at `position`; FileRead() gives them
  kFileCrc,     // the CRC-32 of the file's first `length` bytes (all for 0); FileCrc()
  kWait,        // until input, room on the line (`for_room`) or `until_ms`
  kDone,        // over with `status`; the port is given `drain_ms` to send what it holds
};

struct Action {
  ActionKind kind = ActionKind::kWait;
  const std::uint8_t* bytes = nullptr;
  std::size_t count = 0;
  std::uint32_t position = 0;
  std::size_t length = 0;
  std::int64_t until_ms = 0;
  bool for_room = false;
  SendStatus status = SendStatus::kOk;
  int drain_ms = 0;
};

class SendSteps {
 public:
  enum class Stage : std::uint8_t {
    kStart, kWaitInit, kFileInfo, kWaitPosition, kData, kWaitAck, kEof, kWaitEofReply, kFin,
    kWaitFin, kDone
  };

  SendSteps(const SendOptions& options, const LineFacts& line, const FileFacts& file,
            std::int64_t now_ms);

  // The receiver's bytes.
  void Received(const std::uint8_t* bytes, std::size_t count, const LineNow& line);
  // What to do now.
  Action Next(const LineNow& line);
  // Answers to the actions. A write needs only the clock: the port's queues are read
  // at the next call.
  void Wrote(std::size_t taken, std::size_t offered, std::int64_t now_ms);
  // After kDropQueued: what the port still holds (a connection's bytes cannot be
  // taken back).
  void Dropped(std::size_t still_queued);
  void FileRead(const std::uint8_t* data, std::int64_t got);  // got < 0: a read error
  void FileCrc(std::uint32_t crc);
  // Ends the send for a reason of the driver's (the carrier, the abort test): a cancel
  // to the receiver when it still waits.
  void Fail(SendStatus status, std::int64_t now_ms);

  Stage stage() const { return stage_; }
  // A line with a rate of its own; the others are connections (a socket, a pipe).
  bool Serial() const { return line_.bytes_per_second > 0 && !line_.telnet; }
  std::uint16_t errors() const { return errors_; }
  std::uint32_t file_size() const { return file_size_; }
  std::uint32_t start_position() const { return start_position_; }
  // Where the queued data begins and ends in the file, and the line bytes built that
  // the port has not taken yet: for the count of bytes transferred.
  std::uint32_t frame_start() const { return frame_start_; }
  std::uint32_t built_end() const { return built_end_; }
  std::size_t unhanded() const { return pending_.size() - pending_at_; }
  // Unacknowledged file bytes allowed on the way now; 0: no limit.
  std::uint32_t Window() const { return window_; }
  std::size_t BlockSize() const { return block_; }
  // Line bytes handed to the port in all (less those it dropped).
  std::uint64_t handed() const { return handed_; }

 private:
  using HeaderStep = void (SendSteps::*)(const Header&);

  bool Waiting() const;
  void Observe(const LineNow& line);
  void OnReply(const Reply& reply);
  void OnHeader(const Header& header);
  void OnInitReply(const Header& header);
  void OnPositionReply(const Header& header);
  void OnDataReply(const Header& header);
  void OnFinReply(const Header& header);
  void OnAck(std::uint32_t position);
  void OnRestart(std::uint32_t position);
  void OnTimeout();
  bool TakeAction(Action& action);
  void Wait(Stage stage, int timeout_ms);
  void Wait(Stage stage) { Wait(stage, options_.reply_timeout_ms); }
  std::int64_t QueueMs(std::uint64_t bytes) const;
  std::int64_t UnackedMs() const;
  void ClearPending();
  void QueueHexHeader(const Header& header);
  void QueueBinaryHeader(const Header& header);
  void QueueFileInfo();
  void StartData(std::uint32_t position);
  void QueueBlock(const std::uint8_t* data, std::uint32_t n, std::size_t want);
  std::size_t NextBlockSize() const;
  std::uint8_t SubpacketEnd(std::uint32_t end, bool at_end) const;
  bool WindowFull() const;
  std::uint64_t SerialRate() const;
  std::size_t LargestBlock() const;
  std::uint32_t BaseWindow() const;
  std::uint32_t LargestWindow() const;
  void NarrowWindow();
  void QueueCancel(std::int64_t now_ms);
  void Finish(SendStatus status);
  void CountError();

  SendOptions options_;
  LineFacts line_;
  FileFacts file_;
  std::uint32_t file_size_ = 0;
  std::int64_t now_ms_ = 0;

  Stage stage_ = Stage::kStart;
  ReplyParser parser_;
  Escaper escaper_;
  Bytes pending_;  // built, not yet taken by the port
  std::size_t pending_at_ = 0;
  std::uint64_t handed_ = 0;     // line bytes the port has taken, less those it dropped
  std::uint64_t left_ = 0;       // of those, the ones that have left it
  std::int64_t progress_ms_ = 0; // when the port last took bytes or bytes last left it
  std::size_t ahead_limit_ = 0;
  bool drop_queued_ = false;     // the port's bytes are stale: drop them before the next
  bool port_full_ = false;       // the port took less than it was offered
  bool reading_file_ = false;    // a kReadFile is out
  std::size_t asked_ = 0;        // its length
  bool crc_wanted_ = false;      // the receiver asked for the file's CRC
  std::uint32_t crc_length_ = 0;
  bool cancelled_ = false;       // the cancel is queued

  // The current wait for the receiver: it starts once the line bytes up to `mark_`
  // have left the port.
  std::uint64_t mark_ = 0;
  int wait_ms_ = 0;
  bool armed_ = false;
  std::int64_t deadline_ = 0;
  std::int64_t offer_until_ = 0;  // the last bytes (a cancel, "OO") are offered until then
  int tries_ = 0;

  // From the receiver's ZRINIT.
  bool crc32_ = false;
  bool ack_each_ = false;        // no full duplex or no overlapped I/O: ZCRCW each time
  std::uint32_t rx_buffer_ = 0;  // 0: no limit

  std::uint32_t start_position_ = 0;
  std::uint32_t position_ = 0;     // next file byte to put in a subpacket
  std::uint32_t frame_start_ = 0;  // file position of the current ZDATA frame
  std::uint32_t built_end_ = 0;    // file position where the queued data ends
  std::size_t block_ = 1024;
  int clean_blocks_ = 0;
  std::uint32_t window_ = 0;       // unacknowledged bytes allowed; 0: no limit
  std::uint32_t acked_ = 0;        // file position the receiver has acknowledged
  std::uint64_t ack_rate_ = 0;     // bytes a second it has acknowledged lately
  std::uint32_t rate_from_ = 0;    // where and when that rate's stretch began
  std::int64_t rate_from_ms_ = 0;
  std::uint32_t last_query_ = 0;   // end of the last ZCRCQ subpacket
  bool window_wait_ = false;       // the window is full: waiting for a ZACK
  bool clean_since_restart_ = true;
  bool eof_sent_ = false;          // a ZEOF has gone: a ZRINIT now is the receiver's "done"
  // The bound of a send: the highest place the receiver has said it holds, the
  // ZRPOS since that got no further (the line bytes that went count in handed_).
  std::uint32_t high_water_ = 0;
  int stale_restarts_ = 0;
  std::uint16_t errors_ = 0;
  SendStatus result_ = SendStatus::kNotRun;
};

}  // namespace tallyon::zmodem
