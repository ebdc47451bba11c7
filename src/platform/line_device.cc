#include "platform/line_device.h"

#include <poll.h>

#include <cerrno>

#include "platform/fd_wait.h"

namespace tallyon {

LineIo LineIoFromErrno(int error) {
  LineIo io;
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
      io.again = true;
      break;
    case EIO:
    case EPIPE:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case ENXIO:
    case ENODEV:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ESHUTDOWN:
      io.gone = true;
      break;
    default:
      io.failed = true;
      break;
  }
  return io;
}

bool LineDevice::HungUp() {
  const short hang_up = HangUpEvents();
  return (WaitForFd(Fd(), hang_up, 0) & (POLLHUP | POLLERR | POLLNVAL | hang_up)) != 0;
}

}  // namespace tallyon
