// The device session is not connected to the product's servers yet: the session calls report
// that no server can be reached, and the heartbeat idles until the service stops.
#include "service/host/tasks.h"
#include "service/session/session.h"

CurrentServer GetCurrentServer() { return {}; }
int getSVInfo() { return 4132; }
std::string GetDeviceUuid() { return {}; }
int LogOn(const std::string&, uint16_t) { return 4122; }
int LogOut(const std::string&, uint16_t) { return -1; }
int SetSVInfo() { return -1; }
int SetPowerOnInfo() { return -1; }

void HeartBeat() { IdleUntilStop(); }
