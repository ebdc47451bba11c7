#include "platform/stream_kind.h"

#include <sys/stat.h>
#include <unistd.h>

namespace tallyon {

StreamKind KindOfStream(int fd) {
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) return StreamKind::kNone;
  if (S_ISSOCK(info.st_mode)) return StreamKind::kSocket;
  if (S_ISFIFO(info.st_mode)) return StreamKind::kPipe;
  if (::isatty(fd) == 1) return StreamKind::kTty;
  return StreamKind::kOther;
}

}  // namespace tallyon
