// Every timer and time-out of the transport, and its number of loop threads, in one place so
// tests can change them.
#pragma once

#include <chrono>

struct TransportTimes {
  // OS_Init waits for the listener to report bound or failed; the wait ends with that report,
  // so the limit only matters when the listener's thread never gets to run. On a loaded
  // machine that thread can take longer than a fraction of a second to start.
  std::chrono::milliseconds port_wait_limit{10000};
  std::chrono::milliseconds listener_pause{1000};   // accepting rests after a listener error
  std::chrono::milliseconds stop_poll{200};         // the local loop looks at the stop flag
  // Event loops that serve the local connections, each on a thread of its own; 0: one per
  // processor, at most four.
  unsigned local_loops = 0;
};

inline TransportTimes g_TransportTimes;
