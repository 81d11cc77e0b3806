#include "common/socket_timeouts.h"

#include <sys/socket.h>
#include <sys/time.h>

namespace {

timeval ToTimeval(std::chrono::milliseconds ms) {
  if (ms.count() < 1) ms = std::chrono::milliseconds(1);
  return {static_cast<time_t>(ms.count() / 1000),
          static_cast<suseconds_t>(ms.count() % 1000 * 1000)};
}

}  // namespace

int SetSocketTimeouts(int fd, std::chrono::milliseconds send, std::chrono::milliseconds recv) {
  timeval send_limit = ToTimeval(send);
  timeval recv_limit = ToTimeval(recv);
  if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &recv_limit, sizeof recv_limit) != 0)
    return -1;
  return 0;
}
