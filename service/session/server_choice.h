// The choice of a device server from the server list (vd_svlist).
#pragma once

#include "service/db/db_accessors.h"  // ServerEntry

// Probes every entry in list order (a connect that is closed at once, timed, then LogOn and,
// unless refused with 4100, LogOut) and fills out with the fastest usable entry, or with the
// first entry when none is usable. 0, or -1 when the list is empty (out unchanged).
int getSVInfo(ServerEntry& out);
