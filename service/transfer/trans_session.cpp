/*
 * Keeps the transfers under way in one map from id to session, used under a single mutex, and
 * gathers incoming file data into larger writes. Where a session is closed here, it first leaves
 * the map under that mutex and is closed after the mutex is released, so slow file work does not
 * hold up lookups. Data passed to AppendData is held by pointer until WriteOut sends it to the
 * file, which happens when enough waits, on FlushData or on CloseFile. Download counts and stop
 * requests are kept apart, each under its own mutex.
 */
#include "service/transfer/trans_session.h"

#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <new>
#include <vector>

#include "common/file_util.h"
#include "common/frame.h"
#include "service/log/clog.h"
#include "service/transport/os_layer.h"

namespace {

std::map<uint32_t, SessionPtr> g_TransSessions;  // under g_TransSessionMutex
int g_DownLoadCount = 0;                         // under g_MutexDownLoadCount
std::vector<uint32_t> g_StopDownLoadList;        // under g_StopDownLoadMutex

bool IsDirect(LinkKind kind) { return kind == LinkKind::kLocalTcp || kind == LinkKind::kUdt; }

// Takes the sessions pick chooses out of the map; the caller closes them.
template <typename Pick>
std::vector<SessionPtr> TakeSessionsIf(Pick pick) {
  // pick runs with the map locked, so it must not call anything here that locks
  // g_TransSessionMutex again.
  std::vector<SessionPtr> taken;
  std::lock_guard lock(g_TransSessionMutex);
  for (auto it = g_TransSessions.begin(); it != g_TransSessions.end();) {
    if (pick(*it->second)) {
      taken.push_back(std::move(it->second));
      it = g_TransSessions.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

// A direct link that ends takes its sessions along; their files are closed.
void DropSessionsOf(const Link& link) {
  // Sessions of other links belong to a requester, not to the link, so they outlive it.
  if (!IsDirect(link.kind)) return;
  std::vector<SessionPtr> dropped =
      TakeSessionsIf([&](const TransSession& session) { return session.owner.link == link.id; });
  for (const SessionPtr& session : dropped) {
    if (link.kind == LinkKind::kLocalTcp)
      VLOG_AS("event_cb", kTagCommLib, kLogDebug, "close tcp file trans, file %s",
              session->path.c_str());
    else if (link.kind == LinkKind::kUdt)
      VLOG_AS("P2PTransThread", kTagCommLib, kLogDebug, "close p2p file trans, sock %d, file %s",
              link.udt_socket, session->path.c_str());
    session->CloseFile();
  }
}

void WatchLinkClosing() {
  // PutTransSession comes here before it stores anything, so the listener is in place before the
  // first session exists.
  static std::once_flag once;
  std::call_once(once, [] { AddLinkCloseListener(DropSessionsOf); });
}

std::vector<std::string> CloseAll(const std::vector<SessionPtr>& sessions) {
  std::vector<std::string> paths;
  for (const SessionPtr& session : sessions) {
    session->CloseFile();
    paths.push_back(session->path);
  }
  return paths;
}

}  // namespace

namespace {

// Frames carry at most 64 KiB: the data of frames that come together is written at once, in
// pieces of about this size, rather than with a system call per frame.
constexpr size_t kWriteSize = 1024 * 1024;
// The pieces' list is sized once for pieces of this size; smaller ones grow it.
constexpr size_t kMinHeldPiece = 16 * 1024;

// Writes out the pieces that wait, in as few writev calls as the file takes them.
bool WriteOut(TransSession& session) {
  std::vector<iovec>& pieces = session.unwritten;
  // Index of the first piece not yet fully written. With pieces of 100 and 50 bytes and a writev
  // of 120, it moves to 1 and that piece keeps its last 30 bytes for the next round.
  size_t at = 0;
  bool written = true;
  while (at < pieces.size()) {
    // writev refuses more than IOV_MAX pieces in one call.
    const int count = static_cast<int>(std::min<size_t>(pieces.size() - at, IOV_MAX));
    const ssize_t n = writev(session.file.Get(), pieces.data() + at, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so one is given for whoever reports the failure.
      if (n == 0) errno = ENOSPC;
      written = false;
      break;
    }
    // A short write goes on where it stopped, inside a piece if need be.
    for (size_t left = static_cast<size_t>(n); left > 0;) {
      iovec& piece = pieces[at];
      const size_t taken = std::min(left, piece.iov_len);
      piece.iov_base = static_cast<uint8_t*>(piece.iov_base) + taken;
      piece.iov_len -= taken;
      left -= taken;
      if (piece.iov_len == 0) ++at;
    }
    while (at < pieces.size() && pieces[at].iov_len == 0) ++at;
  }
  // Dropped after a failure too: the pieces point into the callers' buffers, which need not live
  // any longer.
  pieces.clear();
  session.unwritten_bytes = 0;
  return written;
}

}  // namespace

// Keeps only a pointer to data while more_follows is true, so the caller's buffer must stay
// unchanged until a call without more_follows, FlushData or CloseFile. A false result may concern
// earlier pieces, not just this one.
bool TransSession::AppendData(std::span<const uint8_t> data, bool more_follows) {
  if (!more_follows && unwritten.empty()) return WriteAll(file.Get(), data.data(), data.size());
  if (!data.empty()) {
    try {
      // 1 MiB / 16 KiB makes room for 64 pieces.
      if (unwritten.capacity() == 0) unwritten.reserve(kWriteSize / kMinHeldPiece);
      unwritten.push_back({const_cast<uint8_t*>(data.data()), data.size()});
    } catch (const std::bad_alloc&) {
      // Then written as it comes, after what waits.
      return WriteOut(*this) && WriteAll(file.Get(), data.data(), data.size());
    }
    unwritten_bytes += data.size();
  }
  // True without writing while more is to come and both limits hold. With pieces of 64 KiB, 15
  // wait and the 16th reaches 1 MiB and writes them all. The last call of a run writes whatever
  // waits, even when its own data is empty.
  return (more_follows && unwritten_bytes < kWriteSize && unwritten.size() < IOV_MAX) ||
         WriteOut(*this);
}

bool TransSession::FlushData() { return !file || WriteOut(*this); }

// Waiting data goes out before the descriptor is given up. The file is closed even when that write
// fails, and -1 then tells of the loss although the close itself may have succeeded.
int TransSession::CloseFile() {
  std::lock_guard lock(mutex);
  const bool written = !file || WriteOut(*this);
  const int closed = file.Reset();
  return written ? closed : -1;
}

// On a direct link the owner is that one link; otherwise it is the requester, so the same
// requester still owns its sessions when it comes back over another link.
SessionOwner OwnerOf(const Link& link) {
  if (IsDirect(link.kind)) return {link.id, {}};
  return {0, link.requester_id};
}

bool PutTransSession(uint32_t id, SessionPtr session) {
  WatchLinkClosing();
  SessionPtr old;
  {
    std::lock_guard lock(g_TransSessionMutex);
    // Makes an empty slot for a new id, which passes the owner test below. On refusal the old
    // session stays as it was and the new one is not closed here.
    SessionPtr& slot = g_TransSessions[id];
    // Another phone's session keeps its id: replacing it would hand that phone's frames to this
    // session.
    if (slot && slot->owner != session->owner) return false;
    old = std::move(slot);
    slot = std::move(session);
  }
  if (old) old->CloseFile();
  return true;
}

// The session comes out with its file still open; closing it is up to the caller.
SessionPtr TakeTransSession(uint32_t id) {
  std::lock_guard lock(g_TransSessionMutex);
  auto it = g_TransSessions.find(id);
  if (it == g_TransSessions.end()) return nullptr;
  SessionPtr session = std::move(it->second);
  g_TransSessions.erase(it);
  return session;
}

SessionPtr FindTransSession(uint32_t id) {
  std::lock_guard lock(g_TransSessionMutex);
  auto it = g_TransSessions.find(id);
  // The map keeps its own reference, so another thread may remove and close the session while the
  // caller still holds it.
  return it == g_TransSessions.end() ? nullptr : it->second;
}

void RemoveTransSession(uint32_t id, const SessionPtr& session) {
  std::lock_guard lock(g_TransSessionMutex);
  auto it = g_TransSessions.find(id);
  // The id may have been given to a newer session meanwhile; comparing the pointers leaves that
  // one in place.
  if (it != g_TransSessions.end() && it->second == session) g_TransSessions.erase(it);
}

// An id held by the same owner counts as free, since PutTransSession would replace that session.
// The answer can be outdated once the lock is gone, so PutTransSession tests again.
bool TransIdTakenByOther(uint32_t id, const SessionOwner& owner) {
  std::lock_guard lock(g_TransSessionMutex);
  auto it = g_TransSessions.find(id);
  return it != g_TransSessions.end() && it->second->owner != owner;
}

std::optional<std::string> CloseSessionWithFingerprint(const std::string& fingerprint) {
  SessionPtr session;
  {
    std::lock_guard lock(g_TransSessionMutex);
    auto it = std::find_if(g_TransSessions.begin(), g_TransSessions.end(), [&](const auto& entry) {
      // Sessions without a fingerprint are passed over, so an empty argument matches none of them.
      // Just the first match, in id order, is closed.
      return !entry.second->fingerprint.empty() && entry.second->fingerprint == fingerprint;
    });
    if (it == g_TransSessions.end()) return std::nullopt;
    session = std::move(it->second);
    g_TransSessions.erase(it);
  }
  session->CloseFile();
  return session->path;
}

// Sessions with an empty partial_path are left running. The result repeats path once for each
// session closed, so its size is their number.
std::vector<std::string> CloseSessionsWithPath(const std::string& path) {
  return CloseAll(TakeSessionsIf([&](const TransSession& session) {
    return !session.partial_path.empty() && session.path == path;
  }));
}

size_t TransSessionCount() {
  std::lock_guard lock(g_TransSessionMutex);
  return g_TransSessions.size();
}

size_t RelayUploadCount() {
  std::lock_guard lock(g_TransSessionMutex);
  return static_cast<size_t>(
      std::count_if(g_TransSessions.begin(), g_TransSessions.end(),
                    [](const auto& entry) { return entry.second->IsRelayedUpload(); }));
}

std::vector<std::string> DropIdleRelayUploads(std::chrono::steady_clock::duration idle) {
  // Read once, before the map is locked: data arriving after this gives a negative age, which does
  // not exceed a positive idle.
  const auto now = std::chrono::steady_clock::now();
  return CloseAll(TakeSessionsIf([&](const TransSession& session) {
    return session.IsRelayedUpload() && now - session.last_data.load() > idle;
  }));
}

void ChangeDownLoadCount(int delta) {
  std::lock_guard lock(g_MutexDownLoadCount);
  g_DownLoadCount += delta;
}

int GetDownLoadCount() {
  std::lock_guard lock(g_MutexDownLoadCount);
  return g_DownLoadCount;
}

void AddStopDownLoad(uint32_t id) {
  std::lock_guard lock(g_StopDownLoadMutex);
  // Duplicates are kept, and RemoveStopDownLoad takes off one at a time: after two adds, one
  // removal still leaves HasStopDownLoad true.
  g_StopDownLoadList.push_back(id);
}

bool RemoveStopDownLoad(uint32_t id) {
  std::lock_guard lock(g_StopDownLoadMutex);
  auto it = std::find(g_StopDownLoadList.begin(), g_StopDownLoadList.end(), id);
  if (it == g_StopDownLoadList.end()) return false;
  g_StopDownLoadList.erase(it);
  return true;
}

bool HasStopDownLoad(uint32_t id) {
  std::lock_guard lock(g_StopDownLoadMutex);
  return std::find(g_StopDownLoadList.begin(), g_StopDownLoadList.end(), id) !=
         g_StopDownLoadList.end();
}
