// Every timer and time-out of the transport, in one place so tests can shorten them.
#pragma once

#include <chrono>

struct TransportTimes {
  std::chrono::milliseconds port_wait_limit{200};   // OS_Init waits for the listener
  std::chrono::milliseconds listener_pause{1000};   // accepting rests after a listener error
  std::chrono::milliseconds stop_poll{200};         // the local loop looks at the stop flag
};

inline TransportTimes g_TransportTimes;
