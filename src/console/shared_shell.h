// The sysop's shell where the key that asked for it was typed: on a console, in that
// console's own process on its terminal, with that console's own settings (the door's
// settings are for its own shell only); on the door's own keyboard, as a child of the
// door; from a console that has gone away, nowhere.
#pragma once

#include "platform/child_program.h"

namespace tallyon {

class ConsoleHub;

class SharedShell final : public ChildProgram {
 public:
  // `own` may be null: the door cannot start a shell of its own.
  SharedShell(ChildProgram* own, ConsoleHub& hub) : own_(own), hub_(hub) {}

  void SetChildEnv(std::string_view setting) override;
  bool RunShell() override;

 private:
  ChildProgram* own_;
  ConsoleHub& hub_;
};

}  // namespace tallyon
