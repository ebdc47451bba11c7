// Our ZMODEM sender: one file over the open caller's line, with an abort test and a
// status procedure. Three parts: the protocol's step machine (send_steps.h: free of
// I/O, bytes and the line's state in, actions out), the file reader (file_reader.h),
// and this driver (sender.cc, sender_session.cc: owns the port, the clock, the file
// and the waits, does what the steps ask, watches the carrier and the abort test,
// reports).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/serial_port.h"
#include "platform/zmodem/file_reader.h"
#include "platform/zmodem/progress.h"
#include "platform/zmodem/send_steps.h"

namespace tallyon::zmodem {

// How the driver waits on the line between steps. The real one blocks in poll();
// tests put one of their own that moves a fake clock.
class LineWaits {
 public:
  virtual ~LineWaits() = default;
  // Until the line has room (`for_room`) or input, a signal came, or `timeout_ms`
  // passed; runs the port's Pump() before returning. A signal's wake-up is taken
  // out of the wake pipe, so that the next wait sleeps again.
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
  std::uint16_t ErrorCount() const override { return steps_ ? steps_->errors() : 0; }
  std::string FileName() const override;
  std::int32_t EstimateSeconds(std::int32_t bytes) const override;

  // Unacknowledged file bytes allowed on the way now; 0: no limit.
  std::uint32_t Window() const { return steps_ ? steps_->Window() : 0; }

 private:
  bool Begin();
  SendStatus Run();
  // Does one action of the steps; false once the send is over.
  bool Do(const Action& action);
  void ReadReplies();
  void Look();
  void End(int drain_ms);
  LineNow Now() const;
  void Report(bool starting, bool ending);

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
  std::unique_ptr<SendSteps> steps_;
  std::int64_t start_ticks_ = 0;
  bool started_ = false;
  std::size_t unread_ = 0;      // line bytes handed since the replies were last read
  std::size_t unlooked_ = 0;    // line bytes handed since they were last asked
  std::int64_t looked_ms_ = 0;  // when the carrier and the abort test were last asked
  std::int64_t reported_ = 0;   // tick of the last status call
  SendStatus result_ = SendStatus::kNotRun;
};

}  // namespace tallyon::zmodem
