/*
 * Keeps the PC logged on in a loop: read the account, resolve the current server, log on, perhaps
 * move to another server, pass the host name to SetSVInfo, sleep. The resolved address stays in
 * held from one pass to the next and is replaced on a move, while log-on results go to the session
 * state through SetLogOnRtn. The server-change listener runs on the heartbeat's own thread, so a
 * slow one delays the next log-on.
 */
#include "service/session/heartbeat.h"

#include <mutex>
#include <optional>

#include "service/db/database.h"
#include "service/state/globals.h"
#include "service/state/service_times.h"
#include "service/log/clog.h"
#include "service/session/server_choice.h"
#include "service/session/server_protocol.h"
#include "service/session/session_requests.h"
#include "service/session/session_state.h"

namespace {

std::mutex g_ListenerMutex;
ServerChangeListener g_ServerChangeListener;

void TellServerChanged(const ServerEntry& server) {
  ServerChangeListener listener;
  {
    // Copied under the lock but called outside it, so a listener may itself call
    // SetServerChangeListener without a deadlock.
    std::lock_guard lock(g_ListenerMutex);
    listener = g_ServerChangeListener;
  }
  if (listener) listener(server);
}

enum class Move { kStayed, kMoved, kMovedUnresolved };

// Moves to the server the server list offers when its host differs from the current one;
// held then has the new server's address (none when it did not resolve).
Move MoveToAnotherServer(std::optional<sockaddr_in>& held) {
  ServerEntry current = GetCurrentServer();
  ServerEntry candidate = current;
  // The candidate's host is cut to 31 characters, the part OS_SendRequest uses, before it is
  // compared. The same host with another port counts as staying.
  if (getSVInfo(candidate) != 0 || candidate.host.substr(0, 31) == current.host)
    return Move::kStayed;
  SetCurrentServer(candidate);
  ServerEntry moved = GetCurrentServer();
  TellServerChanged(moved);
  held = getConnAddr(moved.host, moved.port);
  return held ? Move::kMoved : Move::kMovedUnresolved;
}

}  // namespace

void SetServerChangeListener(ServerChangeListener listener) {
  std::lock_guard lock(g_ListenerMutex);
  g_ServerChangeListener = std::move(listener);
}

void HeartBeat() {
  const std::string host_name = ReadPcHostName().value_or("");
  VLOG_DEBUG(kTagUser, "host name %s", host_name.c_str());

  std::optional<sockaddr_in> held;
  while (!g_StopFlag) {
    std::string account, password;
    GetUsernfo(account, password);
    if (account.empty() || password.empty()) {
      SetLogOnRtn(kResultNoAccount);
      SleepUnlessStopped(g_ServiceTimes.no_account_poll);
      continue;
    }

    if (!held) {
      ServerEntry current = GetCurrentServer();
      held = getConnAddr(current.host, current.port);
      if (!held) {
        SetLogOnRtn(kResultServerUnreachable);
        VLOG_DEBUG(kTagUser, "getConnAddr error.");
        // Waits before the next try instead of spinning; the stop flag still ends it.
        SleepUnlessStopped(g_ServiceTimes.address_retry);
        continue;
      }
    }

    int rc = LogOn(*held);
    SetLogOnRtn(static_cast<uint32_t>(rc));
    VLOG_DEBUG(kTagUser, "relogin , return code %d", rc);

    if (rc != 0 && !CheckMobileLinked()) {
      Move move = MoveToAnotherServer(held);
      // held is empty here, so going on would dereference it in the calls below.
      if (move == Move::kMovedUnresolved) continue;  // resolved again on the next pass
      if (move == Move::kMoved) {
        rc = LogOn(*held);
        SetLogOnRtn(static_cast<uint32_t>(rc));
        VLOG_DEBUG(kTagUser, "relogin , return code %d", rc);
        VLOG_INFO(kTagCommLib, "login on server :%s", GetCurrentServer().host.c_str());
      }
    }

    // Reusing rc loses nothing, as the log-on result is already stored. This call is made even
    // after a failed log-on.
    rc = SetSVInfo(host_name, *held);
    VLOG_DEBUG(kTagCommLib, "SetSVInfo return code %d", rc);

    SleepUnlessStopped(g_ServiceTimes.heartbeat_period);
  }
}
