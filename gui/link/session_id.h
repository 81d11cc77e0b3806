// The login session the GUI runs in, as the number the service's program start expects.
#pragma once

#include <cstdint>

// The numeric login session of this process: XDG_SESSION_ID when it is a number, else the
// kernel's audit session id; 0 when neither is known (the service then starts nothing).
uint32_t ActiveSessionId();
