#include "platform/charset_line.h"

#include "base/cp437.h"

namespace tallyon {
namespace {

// The longest UTF-8 form of a CP437 character.
constexpr std::size_t kMaxGlyphBytes = 3;

class CharsetLine final : public LineDevice {
 public:
  explicit CharsetLine(std::unique_ptr<LineDevice> inner) : inner_(std::move(inner)) {}

  int Fd() const override { return inner_->Fd(); }
  int OutputFd() const override { return inner_->OutputFd(); }

  LineIo Read(std::uint8_t* bytes, std::size_t count) override {
    LineIo io = inner_->Read(bytes, count);
    if (Translating()) io.count = decoder_.Decode(bytes, io.count, bytes);
    return io;
  }

  LineIo Write(const iovec* spans, int span_count) override {
    return inner_->Write(spans, span_count);
  }

  std::size_t Encode(std::uint8_t b, std::uint8_t out[kMaxEncodedBytes]) const override {
    if (!Translating() || b < 0x80) return inner_->Encode(b, out);
    std::size_t length = 0;
    for (char c : Cp437Utf8(b)) length += inner_->Encode(static_cast<std::uint8_t>(c), out + length);
    return length;
  }

  std::size_t MaxEncoded() const override {
    return Translating() ? kMaxGlyphBytes * inner_->MaxEncoded() : inner_->MaxEncoded();
  }

  // Up to the first byte that takes a UTF-8 form, then as the line under it says.
  std::size_t PlainRun(const std::uint8_t* bytes, std::size_t count) const override {
    std::size_t run = count;
    if (Translating()) {
      run = 0;
      while (run < count && bytes[run] < 0x80) ++run;
    }
    return inner_->PlainRun(bytes, run);
  }

  short HangUpEvents() const override { return inner_->HangUpEvents(); }
  bool HungUp() override { return inner_->HungUp(); }
  bool Carrier() override { return inner_->Carrier(); }
  bool HasModemLines() const override { return inner_->HasModemLines(); }
  std::size_t OutputPending() override { return inner_->OutputPending(); }
  std::size_t OutputUnsent() override { return inner_->OutputUnsent(); }

  void DropInput() override {
    inner_->DropInput();
    decoder_ = Utf8ToCp437();
  }

  void DropOutput() override { inner_->DropOutput(); }

  std::uint32_t Speed() override { return inner_->Speed(); }
  bool SetDtr(bool on) override { return inner_->SetDtr(on); }
  bool SetRts(bool on) override { return inner_->SetRts(on); }
  void EnableHardwareFlow() override { inner_->EnableHardwareFlow(); }
  bool HangUp() override { return inner_->HangUp(); }
  void KeepLinesAtClose() override { inner_->KeepLinesAtClose(); }
  void Close() override { inner_->Close(); }

  void SetBinary(bool on) override {
    binary_ = on;
    decoder_ = Utf8ToCp437();
    inner_->SetBinary(on);
  }

  void SetCharset(CallerCharset charset) override {
    charset_ = charset;
    decoder_ = Utf8ToCp437();
  }

  bool IsTelnet() const override { return inner_->IsTelnet(); }
  bool NegotiationSettled() const override { return inner_->NegotiationSettled(); }
  int CarrierWatchMs() const override { return inner_->CarrierWatchMs(); }

 private:
  bool Translating() const { return charset_ == CallerCharset::kUtf8 && !binary_; }

  std::unique_ptr<LineDevice> inner_;
  CallerCharset charset_ = CallerCharset::kCp437;
  bool binary_ = false;
  Utf8ToCp437 decoder_;
};

}  // namespace

std::unique_ptr<LineDevice> WithCallerCharset(std::unique_ptr<LineDevice> inner) {
  return std::make_unique<CharsetLine>(std::move(inner));
}

}  // namespace tallyon
