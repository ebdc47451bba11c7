#include "session/launch.h"

namespace tallyon {

bool ComPortIsStdinSocket(const Launch& launch, const DropFile& drop) {
  return drop.line == DropLine::kComPort && !launch.line.handed_fd_named &&
         launch.line.ComDevice(drop.com).empty() && launch.stdin_kind == StreamKind::kSocket;
}

int HandedOverLineFd(const Launch& launch) {
  if (!launch.line.connect_host.empty()) return -1;
  if (launch.drop_file.has_value() && launch.drop_file->file.has_value()) {
    const DropFile& drop = *launch.drop_file->file;
    if (drop.line == DropLine::kDescriptor) return drop.handle;
    if (ComPortIsStdinSocket(launch, drop)) return 0;
  }
  return launch.line.handed_fd;
}

}  // namespace tallyon
