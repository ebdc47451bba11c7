#include "platform/telnet_filter.h"

namespace tallyon {
namespace {

constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kLf = 10;
constexpr std::uint8_t kNul = 0;

bool IsOptionVerb(std::uint8_t b) { return b >= kTelnetWill && b <= kTelnetDont; }

}  // namespace

std::size_t TelnetFilter::Filter(std::uint8_t* bytes, std::size_t count) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t b = bytes[i];
    if (Step(b)) bytes[kept++] = b;
  }
  return kept;
}

void TelnetFilter::Reset() {
  state_ = State::kData;
  after_cr_ = false;
  sub_length_ = 0;
  options_ = TelnetOptions{};
}

std::size_t TelnetFilter::Escape(std::uint8_t b, std::uint8_t out[2]) {
  out[0] = b;
  if (b != kTelnetIac) return 1;
  out[1] = kTelnetIac;
  return 2;
}

bool TelnetFilter::StepData(std::uint8_t b) {
  if (after_cr_ && (b == kNul || b == kLf)) {
    after_cr_ = false;
    return false;
  }
  after_cr_ = b == kCr;
  return true;
}

bool TelnetFilter::Step(std::uint8_t& b) {
  switch (state_) {
    case State::kData:
      if (b == kTelnetIac) {
        state_ = State::kCommand;
        return false;
      }
      return StepData(b);
    case State::kCommand:
      if (b == kTelnetIac) {  // an escaped 0xFF data byte
        state_ = State::kData;
        after_cr_ = false;
        return true;
      }
      if (IsOptionVerb(b)) {
        state_ = State::kOption;
        verb_ = b;
      } else if (b == kTelnetSb) {
        state_ = State::kSub;
        sub_length_ = 0;
      } else {
        state_ = State::kData;  // a two-byte command (NOP, GA, AYT, ...)
      }
      return false;
    case State::kOption:
      state_ = State::kData;
      options_.Receive(verb_, b);
      return false;
    case State::kSub:
      if (b == kTelnetIac) {
        state_ = State::kSubCommand;
      } else if (++sub_length_ > kMaxSubnegotiation) {
        state_ = State::kData;
      }
      return false;
    case State::kSubCommand:
      // IAC SE ends it; IAC IAC is a data byte of the subnegotiation; anything else
      // is taken as part of it too.
      state_ = b == kTelnetSe ? State::kData : State::kSub;
      return false;
  }
  return false;
}

}  // namespace tallyon
