#include "console/shared_screen.h"

#include "console/console_hub.h"

namespace tallyon {

void SharedScreen::Present(const LocalConsole& console) {
  own_.Present(console);
  hub_.Present(console);
}

int SharedScreen::RedrawDueMs() const {
  const int own = own_.RedrawDueMs();
  const int consoles = hub_.RedrawDueMs();
  if (own < 0) return consoles;
  if (consoles < 0) return own;
  return own < consoles ? own : consoles;
}

void SharedScreen::Tone(int hz, int ms) {
  if (!sounding_) hub_.Bell();
  sounding_ = true;
  own_.Tone(hz, ms);
}

void SharedScreen::SpeakerOff() {
  sounding_ = false;
  own_.SpeakerOff();
}

void SharedScreen::MergedBeep() {
  if (beeping_ && clock_.Millis() - beep_start_ < kBeepMs) return;
  beeping_ = true;
  beep_start_ = clock_.Millis();
  own_.MergedBeep();
  hub_.Bell();
}

void SharedScreen::Suspend() {
  own_suspended_ = hub_.LastKeySource() == 0;
  if (own_suspended_) own_.Suspend();
}

void SharedScreen::Resume(const LocalConsole& console) {
  if (own_suspended_) own_.Resume(console);
  own_suspended_ = false;
  hub_.Present(console);
}

}  // namespace tallyon
