// A temporary host directory for tests, and node records to put into it.
#pragma once

#include <string>
#include <string_view>

#include "session/node_records.h"

namespace tallyon::testing {

// A fresh temporary directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }  // ends in "/"
  void WriteFile(const std::string& name, std::string_view bytes) const;
  std::string ReadFile(const std::string& name) const;  // "" when missing
  bool Exists(const std::string& name) const;

 private:
  std::string path_;
};

// A caller on the line of COM `com` through the UART slot, with ANSI.
UserRecord RemoteCaller(int com = 1);
// The same caller, with the line handed over as a descriptor.
UserRecord FossilCaller();
// A caller at the node's own keyboard.
UserRecord LocalCaller();
// A node configuration with the six colour strings and a board name set.
NodeConfig PlainConfig();

// A TALLYON.INI with a title, colours, and the pause on: the screen ends in a key wait.
std::string PausingIni();

std::string Bytes(const UserRecord& user);
std::string Bytes(const NodeConfig& config);

// The caller record PCEDOOR.DA<node> in `dir` as the door left it (a test failure
// when it is not whole).
UserRecord UserRecordIn(const TempDir& dir, int node);

// A DOOR32.SYS of caller JOHN DOE (level 20, 60 minutes, ANSI) with the line's comm
// type and handle, and the node.
std::string Door32Text(int comm_type, int handle, int node);
// A 52-line DOOR.SYS of caller JANE ROE (level 30, 45 minutes, node 4, "GR") whose
// first line is `port` ("COM1:", "COM0:").
std::string DoorSysText(const std::string& port);

// Writes PCEDOOR.DA<node> and EXPRESS.CF<node> into `dir`.
void WriteNodeFiles(const TempDir& dir, int node, const UserRecord& user,
                    const NodeConfig& config);
// A host of node files in `dir`: the caller `user`, PlainConfig, a pausing TALLYON.INI.
void WriteNodeHost(const TempDir& dir, int node, const UserRecord& user);
// The same host with `ini` as its TALLYON.INI, whose display files (CHATSTART,
// TIMEOUT, ...) are read from `dir` itself.
void WriteDisplayHost(const TempDir& dir, int node, const UserRecord& user,
                      const std::string& ini = PausingIni());

}  // namespace tallyon::testing
