#include "platform/console_socket.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tallyon {
namespace {

constexpr int kListenBacklog = 8;

// A socket file this process bound: its path, the identity of the file as bound, and
// the node's lock file, under which a stale socket is taken over and a door's own
// socket removed. Plain arrays, so that a signal handler can reach them.
struct BoundSocket {
  char path[sizeof(sockaddr_un::sun_path)] = {};
  char lock[sizeof(sockaddr_un::sun_path)] = {};
  dev_t device = 0;
  ino_t inode = 0;
};
BoundSocket g_last_bound;  // the socket of the latest ListenConsoleSocket
BoundSocket g_at_end;      // the socket RemoveConsoleSocket removes

// How long the removal waits for another door's brief hold of the node's lock, in
// steps of a millisecond; then it goes on without it.
constexpr int kLockWaitSteps = 200;

std::string ErrnoText(int e) { return std::strerror(e); }

bool CopyInto(char* out, std::size_t room, const std::string& text) {
  if (text.size() >= room) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

bool MakeAddress(const std::string& path, sockaddr_un& addr) {
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  return CopyInto(addr.sun_path, sizeof addr.sun_path, path);
}

// Opens the node's lock file (made when missing) and takes its lock: at once, or
// trying `steps` more times a millisecond apart. The descriptor, or -1 when the lock
// is held by another door throughout, or cannot be had. Async-signal-safe.
int TakeNodeLock(const char* lock_path, int steps) {
  const int fd = ::open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) return -1;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  for (int step = 0;; ++step) {
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return fd;
    if (errno != EINTR && errno != EAGAIN && errno != EACCES) break;
    if (step >= steps) break;
    const timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  ::close(fd);
  return -1;
}

// What stands under a node's socket name.
enum class NameHolder { kNothing, kLiveDoor, kStaleSocket, kOther };

NameHolder WhoHolds(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? NameHolder::kNothing : NameHolder::kOther;
  if (!S_ISSOCK(st.st_mode)) return NameHolder::kOther;
  sockaddr_un addr;
  if (!MakeAddress(path, addr)) return NameHolder::kOther;
  // Without blocking: a live door whose backlog is full, or that is stopped, answers
  // EAGAIN, and is live all the same.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return NameHolder::kOther;
  const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int e = errno;
  ::close(fd);
  if (result == 0 || e == EAGAIN || e == EINPROGRESS) return NameHolder::kLiveDoor;
  return e == ECONNREFUSED ? NameHolder::kStaleSocket : NameHolder::kOther;
}

// Puts the listening socket bound at `fresh` under the node's own name `name`: at
// once when nothing stands there (link() makes the name only when it is free), or in
// place of a stale socket nobody listens on. The take-over happens under the node's
// lock, and only if the name still holds a stale socket then, so that of doors racing
// for one stale name one wins and the others are told no. True when `name` is ours.
bool TakeNodeName(const std::string& fresh, const std::string& name, const std::string& lock_path) {
  if (::link(fresh.c_str(), name.c_str()) == 0) {
    ::unlink(fresh.c_str());
    return true;
  }
  if (errno != EEXIST || WhoHolds(name) != NameHolder::kStaleSocket) return false;
  const int lock = TakeNodeLock(lock_path.c_str(), 0);
  if (lock < 0) return false;  // another door is taking it over right now
  bool taken = false;
  switch (WhoHolds(name)) {
    case NameHolder::kNothing:
      taken = ::link(fresh.c_str(), name.c_str()) == 0;
      if (taken) ::unlink(fresh.c_str());
      break;
    case NameHolder::kStaleSocket:
      taken = ::rename(fresh.c_str(), name.c_str()) == 0;
      break;
    case NameHolder::kLiveDoor:
    case NameHolder::kOther:
      break;
  }
  ::close(lock);
  return taken;
}

// Binds and listens on `path`; errno as bind left it on failure.
int BindAt(const std::string& path) {
  sockaddr_un addr;
  if (!MakeAddress(path, addr)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, kListenBacklog) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

bool PeerInGroup(int fd, gid_t primary, gid_t group) {
  if (primary == group) return true;
  gid_t groups[256];
  socklen_t len = sizeof groups;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups, &len) != 0) return false;
  const std::size_t n = len / sizeof(gid_t);
  return std::find(groups, groups + n, group) != groups + n;
}

}  // namespace

std::string ConsoleDirectory(const ConsoleNames& names) {
  if (!names.dir.empty()) return names.dir;
  if (!names.runtime_dir.empty()) return names.runtime_dir + "/tallyon";
  return "/tmp/tallyon-" + std::to_string(::geteuid());
}

bool ConsoleAccessFromEnv(ConsoleAccess& access, const ConsoleNames& names, std::string* why) {
  access = ConsoleAccess{};
  access.owner = ::geteuid();
  const std::string& name = names.group;
  if (name.empty()) return true;
  const group* g = ::getgrnam(name.c_str());
  if (g == nullptr) {
    *why = std::string("TALLYON_CONSOLE_GROUP names no group: ") + name;
    return false;
  }
  access.has_group = true;
  access.group = g->gr_gid;
  access.group_name = name;
  return true;
}

bool PrepareConsoleDirectory(const std::string& dir, const ConsoleAccess& access, std::string* why) {
  const mode_t mode = access.has_group ? 0750 : 0700;
  if (::mkdir(dir.c_str(), mode) == 0) {
    // The mode is set again: the umask may have taken bits away.
    if (access.has_group && ::chown(dir.c_str(), static_cast<uid_t>(-1), access.group) != 0) {
      *why = dir + ": cannot give it to group " + access.group_name + ": " + ErrnoText(errno);
      return false;
    }
    ::chmod(dir.c_str(), mode);
  } else if (errno != EEXIST) {
    *why = dir + ": " + ErrnoText(errno);
    return false;
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    *why = dir + ": " + ErrnoText(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = dir + ": not a directory";
    return false;
  }
  if (st.st_uid != access.owner) {
    *why = dir + ": belongs to uid " + std::to_string(st.st_uid) + ", not to the door's user";
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *why = dir + ": others may write in it";
    return false;
  }
  return true;
}

int ListenConsoleSocket(const std::string& dir, int node, const ConsoleAccess& access,
                        std::string& path, std::string* why) {
  const std::string stem = "node" + std::to_string(node);
  const std::string pid = std::to_string(::getpid());
  const std::string name = dir + "/" + stem + ".sock";
  const std::string own = dir + "/" + stem + "-" + pid + ".sock";
  const std::string lock_path = dir + "/" + stem + ".lock";
  // Bound under a private name first, listening and with its mode set before any
  // door or console can find it under a node's name.
  const std::string fresh = dir + "/." + stem + "-" + pid + ".new";
  path = name;
  BoundSocket bound;
  if (!CopyInto(bound.path, sizeof bound.path, own) || !CopyInto(bound.lock, sizeof bound.lock, lock_path)) {
    *why = name + ": " + ErrnoText(ENAMETOOLONG);
    return -1;
  }
  ::unlink(fresh.c_str());  // a door of this pid is gone: this process holds the pid now
  const int fd = BindAt(fresh);
  if (fd < 0) {
    *why = name + ": " + ErrnoText(errno);
    return -1;
  }
  const auto fail = [&](const std::string& at) {
    *why = at + ": " + ErrnoText(errno);
    ::close(fd);
    ::unlink(fresh.c_str());
    return -1;
  };
  const mode_t mode = access.has_group ? 0660 : 0600;
  if ((access.has_group && ::chown(fresh.c_str(), static_cast<uid_t>(-1), access.group) != 0) ||
      ::chmod(fresh.c_str(), mode) != 0) {
    return fail(name);
  }
  struct stat st {};
  if (::lstat(fresh.c_str(), &st) != 0) return fail(name);
  bound.device = st.st_dev;
  bound.inode = st.st_ino;
  if (!TakeNodeName(fresh, name, lock_path)) {
    // A live door holds the node's name, or another door took it first: this door's
    // own name, in place of one a gone door of this pid left.
    path = own;
    if (::rename(fresh.c_str(), own.c_str()) != 0) return fail(own);
  }
  CopyInto(bound.path, sizeof bound.path, path);
  g_last_bound = bound;
  return fd;
}

void RemoveConsoleSocketAtEnd(const std::string& path) {
  BoundSocket armed;
  if (path == g_last_bound.path) {
    armed = g_last_bound;
  } else {
    // Bound elsewhere: the socket as it stands now.
    struct stat st {};
    if (!CopyInto(armed.path, sizeof armed.path, path) || ::lstat(path.c_str(), &st) != 0) return;
    armed.device = st.st_dev;
    armed.inode = st.st_ino;
  }
  g_at_end = armed;
}

void RemoveConsoleSocket() {
  if (g_at_end.path[0] == '\0') return;
  const int lock = g_at_end.lock[0] != '\0' ? TakeNodeLock(g_at_end.lock, kLockWaitSteps) : -1;
  struct stat st {};
  if (::lstat(g_at_end.path, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == g_at_end.device &&
      st.st_ino == g_at_end.inode) {
    ::unlink(g_at_end.path);
  }
  if (lock >= 0) ::close(lock);
  g_at_end.path[0] = '\0';
}

bool PeerMayAttach(int fd, const ConsoleAccess& access, std::string* refusal) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    *refusal = "tallyon: console refused: who is asking cannot be told\n";
    return false;
  }
  if (cred.uid == 0 || cred.uid == access.owner) return true;
  if (access.has_group && PeerInGroup(fd, cred.gid, access.group)) return true;
  *refusal = "tallyon: console refused: uid " + std::to_string(cred.uid) +
             " is not the door's user" + (access.has_group ? ", root or a member of group " + access.group_name
                                                           : std::string(" or root")) +
             "\n";
  return false;
}

bool DoorMayBeTrusted(int fd, const std::string& socket_path, bool dir_named, std::string* why) {
  const std::size_t slash = socket_path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : socket_path.substr(0, slash));
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = dir + ": not a directory";
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *why = dir + ": others may write in it, so its sockets prove nothing: not attached";
    return false;
  }
  const auto mine = [](uid_t uid) { return uid == 0 || uid == ::getuid() || uid == ::geteuid(); };
  if (!dir_named && !mine(st.st_uid)) {
    *why = dir + ": belongs to uid " + std::to_string(st.st_uid) + ", not to you: not attached";
    return false;
  }
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    *why = socket_path + ": who listens there cannot be told";
    return false;
  }
  if (mine(cred.uid) || cred.uid == st.st_uid) {
    return true;
  }
  *why = socket_path + ": the door there runs as uid " + std::to_string(cred.uid) +
         ", not as you, root or the directory's owner: not attached";
  return false;
}

int ConnectConsoleSocket(const std::string& path, std::string* why, bool* stale) {
  if (stale != nullptr) *stale = false;
  sockaddr_un addr;
  if (!MakeAddress(path, addr)) {
    *why = path + ": the path is too long for a socket";
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = path + ": " + ErrnoText(errno);
    return -1;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int e = errno;
    ::close(fd);
    if (stale != nullptr) *stale = e == ECONNREFUSED;
    *why = path + ": " + ErrnoText(e);
    return -1;
  }
  return fd;
}

int NodeOfSocketName(const std::string& name) {
  if (name.rfind("node", 0) != 0 || name.size() < 10 || name.substr(name.size() - 5) != ".sock") return -1;
  std::size_t at = 4;
  int node = 0;
  while (at < name.size() && name[at] >= '0' && name[at] <= '9' && at < 8) node = node * 10 + (name[at++] - '0');
  if (at == 4 || (name[at] != '.' && name[at] != '-')) return -1;
  return node;
}

std::vector<std::string> ConsoleSocketNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (NodeOfSocketName(name) >= 0) names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const int na = NodeOfSocketName(a), nb = NodeOfSocketName(b);
    return na != nb ? na < nb : a < b;
  });
  return names;
}

}  // namespace tallyon
