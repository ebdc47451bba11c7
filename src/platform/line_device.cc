#include "platform/line_device.h"

#include <cerrno>
#include <chrono>
#include <thread>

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

void SleepMillis(long ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace tallyon
