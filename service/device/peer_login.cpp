/*
 * Keeps the ids of the direct links that passed device login in one set guarded by one mutex.
 * MarkLinkLoggedIn adds an id, the close listener removes it through ForgetLink, and
 * PassDeviceLoginGate looks it up for each request it is given.
 */
#include "service/device/peer_login.h"

#include <mutex>
#include <unordered_set>

#include "service/log/clog.h"

namespace {

std::mutex g_PeerLoginMutex;
std::unordered_set<uint64_t> g_LoggedInLinks;

// A link that ends leaves the table, so a new connection must log in again.
void WatchLinkClosing() {
  static std::once_flag once;
  // Registered once per process; otherwise every login would add another listener.
  std::call_once(once, [] {
    AddLinkCloseListener([](const Link& link) { ForgetLink(link); });
  });
}

bool IsDirect(const Link& link) {
  return link.kind == LinkKind::kLocalTcp || link.kind == LinkKind::kUdt;
}

}  // namespace

void MarkLinkLoggedIn(const Link& link) {
  if (!IsDirect(link)) return;
  // Comes before the insert, so the listener is already there if the link closes right after it,
  // and before the lock, which ForgetLink also takes.
  WatchLinkClosing();
  std::lock_guard lock(g_PeerLoginMutex);
  g_LoggedInLinks.insert(link.id);
}

void ForgetLink(const Link& link) {
  std::lock_guard lock(g_PeerLoginMutex);
  g_LoggedInLinks.erase(link.id);
}

bool IsLinkLoggedIn(const Link& link) {
  if (!IsDirect(link)) return true;
  std::lock_guard lock(g_PeerLoginMutex);
  return g_LoggedInLinks.count(link.id) != 0;
}

bool PassDeviceLoginGate(const Request& request) {
  if (IsLinkLoggedIn(request.link)) return true;
  VLOG_WARNING(kTagIntranet, "request 0x%04X without device login refused.",
               static_cast<unsigned>(request.header.opcode));
  return false;
}
