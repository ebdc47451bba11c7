// The processes of the sysop's shell: the shell, its process group, and whatever it
// started that outlived its parent. While the shell runs the door is child subreaper,
// so such orphans become children of the door; they are found among the door's
// children (all but the ones the door had before the shell) and hung up or killed,
// however many process groups the shell's job control spread them over. A process
// that is not the door's child is signalled only through a group whose leader is the
// door's unreaped child (the shell, or a leftover), so no pid can have gone to another
// process in between. Nothing here allocates; every call is async-signal-safe.
#pragma once

#include <sys/types.h>

namespace tallyon {

// Process ids with a fixed room.
struct PidSet {
  static constexpr int kRoom = 512;
  pid_t pids[kRoom];
  int count = 0;

  bool Has(pid_t pid) const;
  bool Add(pid_t pid);  // false when there is no room
  void Remove(pid_t pid);
};

// The door's children now, of all its threads, zombies included: from the kernel's
// list per thread, else from the parents of all processes in /proc. False when /proc
// can say neither.
bool ListChildren(PidSet& out);
// The same from the parents in /proc alone.
bool ListChildrenByParent(PidSet& out);

class ShellProcesses {
 public:
  // Before the fork: the door's children now are its own and never touched, apart from
  // those an earlier shell left running (reaped once they end, never signalled).
  void Before();
  // After the fork: the shell, leading its own process group.
  void Started(pid_t shell);
  // True once the shell has ended. It stays an unreaped zombie until Reap(), so that its
  // pid and its group stay its own while they are signalled.
  bool Ended() const;
  // SIGHUP and SIGCONT (a stopped job acts on the hang-up only once it runs) to the
  // shell's group and to every leftover not hung up yet, through its group when it
  // leads one; leftovers that ended are reaped. True while anything of the shell is
  // left (the shell itself, or a leftover).
  bool HangUp();
  // SIGKILL to the same; reaps what ended. True while anything is left.
  bool Kill();
  // The leftovers still there are let run (see child_program.cc: the shell ended by
  // itself), reaped once they end.
  void KeepTheRest();
  // Reaps the shell if it ended, and the leftovers that were let run and have ended.
  void Reap();

 private:
  // Reaps the leftovers that ended; kills the others, or hangs up those not hung up
  // yet. True when there were any.
  bool SignalLeftovers(bool kill);

  pid_t shell_ = -1;
  bool known_ = false;  // the door's own children were all listed: leftovers can be told
  bool group_hung_up_ = false;
  PidSet owned_;
  PidSet hung_up_;
  PidSet kept_;
};

}  // namespace tallyon
