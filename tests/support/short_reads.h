// A read for the download's read seam that hands out the file in short pieces, as a network or
// FUSE file system may: never more than the cap in one call, and every third call fails with
// EINTR before reading anything.
#pragma once

#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>

namespace short_reads {

inline std::atomic<size_t> g_Cap{1};
inline std::atomic<unsigned> g_Calls{0};

inline ssize_t Readv(int fd, const iovec* parts, int count) {
  if (++g_Calls % 3 == 0) {
    errno = EINTR;
    return -1;
  }
  iovec cut[8];
  int n = 0;
  for (size_t room = g_Cap; n < count && n < 8 && room > 0; ++n) {
    cut[n] = parts[n];
    cut[n].iov_len = std::min(cut[n].iov_len, room);
    room -= cut[n].iov_len;
  }
  return ::readv(fd, cut, n);
}

}  // namespace short_reads
