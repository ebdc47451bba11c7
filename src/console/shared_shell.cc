#include "console/shared_shell.h"

#include "console/console_hub.h"

namespace tallyon {

void SharedShell::SetChildEnv(std::string_view setting) {
  if (own_ != nullptr) own_->SetChildEnv(setting);
  const std::string name(setting.substr(0, setting.find('=')));
  for (std::string& s : settings_) {
    if (s.substr(0, s.find('=')) == name) {
      s = std::string(setting);
      return;
    }
  }
  settings_.emplace_back(setting);
}

bool SharedShell::RunShell() {
  const int source = hub_.LastKeySource();
  if (source != 0) return hub_.RunShellOn(source, settings_);
  return own_ != nullptr && own_->RunShell();
}

}  // namespace tallyon
