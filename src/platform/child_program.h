// The exec-with-swap component: runs the command interpreter on the sysop's terminal
// while the door waits, with settings of the door's own added to its environment.
// The caller's line is never among the child's descriptors.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyon {

class ChildProgram {
 public:
  virtual ~ChildProgram() = default;
  // A NAME=VALUE setting for the interpreter's environment, over the door's own; a
  // later one for the same name replaces the earlier.
  virtual void SetChildEnv(std::string_view setting) = 0;
  // Runs the interpreter that COMSPEC names, else SHELL, else /bin/sh, with no
  // arguments, and waits until it ends. An end signal meanwhile ends it and everything
  // it started; when it ends by itself, what it left running is hung up and only what
  // ignores that runs on. False when it could not be started.
  virtual bool RunShell() = 0;
};

// Where the interpreter is found, as the environment names it (empty or none: not
// set): COMSPEC, SHELL and PATH.
struct ShellNames {
  std::string comspec;
  std::string shell;
  std::optional<std::string> path;
};

// The interpreter's standard streams: the sysop's keyboard, screen and error output
// (-1: /dev/null in its place).
std::unique_ptr<ChildProgram> MakeChildProgram(int key_fd, int screen_fd, int error_fd,
                                               const ShellNames& names);

// The program RunShell starts, from the values of COMSPEC and SHELL (null or empty:
// not set).
std::string ShellProgram(const char* comspec, const char* shell);
// The file execve would run for `program`: itself when it holds a "/", else the
// first executable along `path` (a PATH value); empty when there is none.
std::string FindProgram(const std::string& program, const char* path);
// The environment `base` with `settings` put over it (same name: replaced).
std::vector<std::string> MergeEnvironment(const std::vector<std::string>& base,
                                          const std::vector<std::string>& settings);

}  // namespace tallyon
