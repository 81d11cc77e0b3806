// Send and receive time-outs of a blocking socket, for the service and the GUI alike.
#pragma once

#include <chrono>

// Sets the send and receive time-outs of fd (the send time-out also bounds a blocking connect).
// A time-out below 1 ms is taken as 1 ms: zero would mean no time-out at all. 0 or -1.
int SetSocketTimeouts(int fd, std::chrono::milliseconds send, std::chrono::milliseconds recv);
// One of them: option is SO_SNDTIMEO or SO_RCVTIMEO. 0 or -1.
int SetSocketTimeout(int fd, int option, std::chrono::milliseconds time);
