#include "console/shared_shell.h"

#include "console/console_hub.h"

namespace tallyon {

void SharedShell::SetChildEnv(std::string_view setting) {
  if (own_ != nullptr) own_->SetChildEnv(setting);
}

bool SharedShell::RunShell() {
  const int source = hub_.LastKeySource();
  if (source != 0) return hub_.RunShellOn(source);
  return own_ != nullptr && own_->RunShell();
}

}  // namespace tallyon
