#include "platform/console_socket.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tallyon {
namespace {

constexpr int kListenBacklog = 8;

// The path to unlink at the end, kept where a signal handler can reach it.
char g_socket_path[sizeof(sockaddr_un::sun_path)] = {};

std::string ErrnoText(int e) { return std::strerror(e); }

bool MakeAddress(const std::string& path, sockaddr_un& addr) {
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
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
  path = dir + "/node" + std::to_string(node) + ".sock";
  int fd = BindAt(path);
  if (fd < 0 && errno == EADDRINUSE) {
    bool stale = false;
    std::string ignored;
    const int probe = ConnectConsoleSocket(path, &ignored, &stale);
    if (probe >= 0) {
      ::close(probe);
      path = dir + "/node" + std::to_string(node) + "-" + std::to_string(::getpid()) + ".sock";
      ::unlink(path.c_str());  // a door of this pid is gone: this process holds the pid now
      fd = BindAt(path);
    } else if (stale) {
      ::unlink(path.c_str());
      fd = BindAt(path);
    }
  }
  if (fd < 0) {
    *why = path + ": " + ErrnoText(errno);
    return -1;
  }
  const mode_t mode = access.has_group ? 0660 : 0600;
  if ((access.has_group && ::chown(path.c_str(), static_cast<uid_t>(-1), access.group) != 0) ||
      ::chmod(path.c_str(), mode) != 0) {
    *why = path + ": " + ErrnoText(errno);
    ::close(fd);
    ::unlink(path.c_str());
    return -1;
  }
  return fd;
}

void RemoveConsoleSocketAtEnd(const std::string& path) {
  if (path.size() >= sizeof g_socket_path) return;
  std::memcpy(g_socket_path, path.c_str(), path.size() + 1);
}

void RemoveConsoleSocket() {
  if (g_socket_path[0] == '\0') return;
  ::unlink(g_socket_path);
  g_socket_path[0] = '\0';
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
