/*
 * Picks a server by trying the listed ones one after another: a timed connection first, then a
 * trial log-on that is undone again. The time decides only among entries that pass both steps.
 * Since the tries run in sequence, unreachable entries can each add up to the connect limit to the
 * call.
 */
#include "service/session/server_choice.h"

#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <vector>

#include "common/unique_fd.h"
#include "service/state/service_times.h"
#include "service/log/clog.h"
#include "service/session/server_protocol.h"
#include "service/session/session_requests.h"

namespace {

// Milliseconds that resolving and connecting took; nullopt when the entry is not reachable.
std::optional<unsigned> Probe(const ServerEntry& entry) {
  UniqueFd sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return std::nullopt;
  auto start = std::chrono::steady_clock::now();
  if (entry.host.empty() || entry.port == 0xFFFF) return std::nullopt;
  auto address = getConnAddr(entry.host, entry.port);
  if (!address || ConnectWithin(sock.Get(), *address, g_ServiceTimes.server_connect) != 0)
    return std::nullopt;
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  return static_cast<unsigned>(elapsed.count());
}

}  // namespace

int getSVInfo(ServerEntry& out) {
  std::vector<ServerEntry> list;
  getSVList(list);
  if (list.empty()) return -1;

  const ServerEntry* chosen = nullptr;
  unsigned best = 0;
  for (const ServerEntry& entry : list) {
    std::optional<unsigned> time = Probe(entry);
    if (!time) {
      VLOG_WARNING(kTagCommLib, "connect %s on port %d error", entry.host.c_str(),
                   static_cast<int>(entry.port));
      continue;
    }
    VLOG_DEBUG(kTagCommLib, "server %s,time %u", entry.host.c_str(), *time);
    int rc = LogOn(entry.host, entry.port);
    // Only this code rules an entry out; after any other result, even another failure, it still
    // competes on time.
    if (rc == kResultLogOnRefused) {
      VLOG_WARNING(kTagCommLib, "server %s can't logon. return code %d.", entry.host.c_str(), rc);
      continue;
    }
    LogOut(entry.host, entry.port);
    VLOG_DEBUG(kTagCommLib, "server %s can logon.", entry.host.c_str());
    // On equal times the earlier entry stays: with 40, 25 and 25 ms the second one wins.
    if (!chosen || *time < best) {
      chosen = &entry;
      best = *time;
    }
  }
  // chosen points into list, so the entry is copied out before list goes away.
  out = chosen ? *chosen : list.front();
  return 0;
}
