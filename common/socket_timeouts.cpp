/*
 * Converts millisecond time-outs to timeval and sets them on a socket, singly or as a pair.
 */
#include "common/socket_timeouts.h"

#include <sys/socket.h>
#include <sys/time.h>

namespace {

timeval ToTimeval(std::chrono::milliseconds ms) {
  if (ms.count() < 1) ms = std::chrono::milliseconds(1);
  // 1500 ms becomes 1 s and 500000 us; the remainder keeps the microseconds below one million.
  return {static_cast<time_t>(ms.count() / 1000),
          static_cast<suseconds_t>(ms.count() % 1000 * 1000)};
}

}  // namespace

int SetSocketTimeout(int fd, int option, std::chrono::milliseconds time) {
  const timeval limit = ToTimeval(time);
  return setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit) == 0 ? 0 : -1;
}

int SetSocketTimeouts(int fd, std::chrono::milliseconds send, std::chrono::milliseconds recv) {
  // The send time-out goes first and stays set if the receive one then fails.
  if (SetSocketTimeout(fd, SO_SNDTIMEO, send) != 0 || SetSocketTimeout(fd, SO_RCVTIMEO, recv) != 0)
    return -1;
  return 0;
}
