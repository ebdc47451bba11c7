// The node's console socket: where it lives, who may use it, and its lifetime. Every
// run offers its local screen on a Unix stream socket node<N>.sock in the console
// directory: TALLYON_CONSOLE_DIR, else $XDG_RUNTIME_DIR/tallyon, else
// /tmp/tallyon-<uid>.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tallyon {

// The consoles' settings as the environment names them (empty: not set):
// TALLYON_CONSOLE_DIR, XDG_RUNTIME_DIR and TALLYON_CONSOLE_GROUP.
struct ConsoleNames {
  std::string dir;
  std::string runtime_dir;
  std::string group;
};

std::string ConsoleDirectory(const ConsoleNames& names);

// Who may attach: the door's own user and root, and with TALLYON_CONSOLE_GROUP the
// members of that group (the socket is then 0660 in it).
struct ConsoleAccess {
  uid_t owner = 0;
  bool has_group = false;
  gid_t group = 0;
  std::string group_name;
};
// From the environment's names; false (with why) for a group that does not exist.
bool ConsoleAccessFromEnv(ConsoleAccess& access, const ConsoleNames& names, std::string* why);

// Makes the directory when it is missing (0700; 0750 in the console group); false
// (with why) for one that is no directory of the door's user, or that others may
// write.
bool PrepareConsoleDirectory(const std::string& dir, const ConsoleAccess& access, std::string* why);

// A listening, non-blocking, close-on-exec socket for the node, bound under a private
// name and put in place listening: node<N>.sock when that name is free, or in place of
// a stale one (a socket nobody listens on), taken over under the node's lock file
// node<N>.lock so that of doors racing for it one wins; node<N>-<pid>.sock when a
// live door, another door that was quicker, or a file of another kind holds the name.
// -1 (with why) when none can be made. The path is set either way.
int ListenConsoleSocket(const std::string& dir, int node, const ConsoleAccess& access,
                        std::string& path, std::string* why);
// The socket at `path` (the one ListenConsoleSocket bound there, or the one there
// now) is removed by RemoveConsoleSocket, and only while the path still leads to that
// very socket file (device and inode): a door's end never removes another door's
// socket of the same name. RemoveConsoleSocket is async-signal-safe, for a fatal
// signal's handler.
void RemoveConsoleSocketAtEnd(const std::string& path);
void RemoveConsoleSocket();

// Whether the peer of an accepted connection may attach (SO_PEERCRED); false with the
// one line to tell it.
bool PeerMayAttach(int fd, const ConsoleAccess& access, std::string* refusal);

// Whether the door at the other end of a console's connection may be believed: the
// socket's directory is no one else's to write in, it is this user's or root's unless
// the sysop named it (TALLYON_CONSOLE_DIR, a path), and the door runs as this user,
// root or the directory's owner (a host's user, for a console group). Else a console
// would take the screen, and its shell the settings, of anyone who put a socket where
// this user's default directory should be.
bool DoorMayBeTrusted(int fd, const std::string& socket_path, bool dir_named, std::string* why);

// Connects to a console socket; -1 (with why, and `stale` set when nobody listens).
int ConnectConsoleSocket(const std::string& path, std::string* why, bool* stale = nullptr);
// The names of the console sockets in the directory, by node number, then name.
std::vector<std::string> ConsoleSocketNames(const std::string& dir);
// The node number in a socket's name (node3.sock, node3-417.sock); -1 for none.
int NodeOfSocketName(const std::string& name);

}  // namespace tallyon
