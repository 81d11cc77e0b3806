/*
 * Reads Linux's /proc so that tests can spot leaked descriptors, extra threads and unaccepted
 * connections, and builds the byte vectors they send and expect.
 */
#include "tests/gui/link/link_test_util.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

size_t CountOpenFds() {
  size_t count = 0;
  // The iterator's own descriptor is counted too, so compare two results instead of taking one as
  // exact.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

size_t CountThreads() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

long AcceptQueueLength(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    unsigned laddr = 0, lport = 0, state = 0, tx = 0, rx = 0;
    if (std::sscanf(line.c_str(), " %*u: %8X:%4X %*8X:%*4X %X %X:%X", &laddr, &lport, &state, &tx,
                    &rx) != 5)
      continue;
    // For a listening socket (state 0A) the kernel reports the connections not yet accepted as the
    // receive queue.
    if (state == 0x0A && static_cast<int>(lport) == port) return static_cast<long>(rx);
  }
  return -1;
}

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

void AppendField(std::vector<uint8_t>& out, const std::string& text, size_t width) {
  // Text longer than width is cut: "abcd" at width 3 adds a, b, c and no NUL.
  size_t at = out.size();
  out.resize(at + width, 0);
  for (size_t i = 0; i < text.size() && i < width; ++i) out[at + i] = static_cast<uint8_t>(text[i]);
}
