#include "platform/telnet_options.h"

#include "platform/telnet_filter.h"

namespace tallyon {

bool TelnetOptions::DoorWill(std::uint8_t option) {
  return option == kTelnetOptionEcho || option == kTelnetOptionSga;
}

bool TelnetOptions::DoorWantsClientTo(std::uint8_t option) { return option == kTelnetOptionSga; }

void TelnetOptions::Queue(std::uint8_t verb, std::uint8_t option) {
  pending_ += static_cast<char>(kTelnetIac);
  pending_ += static_cast<char>(verb);
  pending_ += static_cast<char>(option);
}

void TelnetOptions::Ask(std::array<State, 256>& side, std::uint8_t verb, std::uint8_t option) {
  if (side[option] != State::kNo) return;
  side[option] = State::kWantYes;
  Queue(verb, option);
}

void TelnetOptions::Offer() {
  Ask(door_, kTelnetWill, kTelnetOptionEcho);
  Ask(door_, kTelnetWill, kTelnetOptionSga);
  Ask(client_, kTelnetDo, kTelnetOptionSga);
}

void TelnetOptions::Receive(std::uint8_t verb, std::uint8_t option) {
  // WILL/WONT speak of the client's side, DO/DONT of the door's.
  const bool client_side = verb == kTelnetWill || verb == kTelnetWont;
  const bool on = verb == kTelnetWill || verb == kTelnetDo;
  State& state = client_side ? client_[option] : door_[option];
  const bool agree = client_side ? DoorWantsClientTo(option) : DoorWill(option);
  const std::uint8_t yes = client_side ? kTelnetDo : kTelnetWill;
  const std::uint8_t no = client_side ? kTelnetDont : kTelnetWont;
  switch (state) {
    case State::kNo:
      if (!on) return;  // already off: no answer
      if (agree) {
        state = State::kYes;
        Queue(yes, option);
      } else {
        Queue(no, option);
      }
      return;
    case State::kYes:
      if (on) return;  // already on: no answer
      state = State::kNo;
      Queue(no, option);
      return;
    case State::kWantYes:
      // The answer to our offer.
      state = on ? State::kYes : State::kNo;
      return;
  }
}

bool TelnetOptions::Settled() const {
  for (std::uint8_t option : {kTelnetOptionEcho, kTelnetOptionSga}) {
    if (door_[option] == State::kWantYes || client_[option] == State::kWantYes) return false;
  }
  return true;
}

}  // namespace tallyon
