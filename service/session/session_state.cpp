/*
 * Holds the current server and the last phone heartbeat time, each behind its own mutex. Getters
 * copy under the lock, so callers work on their copy without holding it. CheckMobileLinked feeds
 * the stored time and the present time to MobileHeardWithin, which uses no shared state.
 */
#include "service/session/session_state.h"

#include <cmath>
#include <mutex>

#include "common/str_util.h"
#include "service/state/service_times.h"
#include "service/transport/os_layer.h"

namespace {

std::mutex g_CurrentServerMutex;
ServerEntry g_CurrentServer;

std::string g_LastHBTime;  // guarded by g_MutexLastHBTime

}  // namespace

ServerEntry GetCurrentServer() {
  std::lock_guard lock(g_CurrentServerMutex);
  return g_CurrentServer;
}

void SetCurrentServer(const ServerEntry& server) {
  std::lock_guard lock(g_CurrentServerMutex);
  g_CurrentServer = {server.host.substr(0, 31), server.port};
}

std::string GetLastHBTime() {
  std::lock_guard lock(g_MutexLastHBTime);
  return g_LastHBTime;
}

void SetLastHBTime(const std::string& time_text) {
  std::lock_guard lock(g_MutexLastHBTime);
  g_LastHBTime = time_text;
}

bool CheckMobileLinked() {
  return MobileHeardWithin(GetLastHBTime(), GetTimeString(),
                           static_cast<long>(g_ServiceTimes.mobile_window.count()));
}

bool MobileHeardWithin(const std::string& last, const std::string& now, long window_seconds) {
  // No heartbeat yet counts as not linked, and the empty text never reaches the parser.
  if (last.empty()) return false;
  double seconds = std::difftime(ParseTimeString(now), ParseTimeString(last));
  // The absolute value tolerates a clock that was set back. With a window of 60, a heartbeat 60
  // seconds before or after now passes and one 61 seconds away does not.
  return std::fabs(seconds) <= static_cast<double>(window_seconds);
}
