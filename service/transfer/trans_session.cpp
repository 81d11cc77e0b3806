#include "service/transfer/trans_session.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

#include "service/log/clog.h"
#include "service/transport/os_layer.h"

namespace {

std::map<TransferKey, SessionPtr> g_TransSessions;  // under g_TransSessionMutex
int g_DownLoadCount = 0;                            // under g_MutexDownLoadCount
std::vector<uint32_t> g_StopDownLoadList;           // under g_StopDownLoadMutex

bool IsDirect(LinkKind kind) { return kind == LinkKind::kLocalTcp || kind == LinkKind::kUdt; }

// A direct link that ends takes its sessions along; their files are closed.
void DropSessionsOf(const Link& link) {
  if (!IsDirect(link.kind)) return;
  std::vector<SessionPtr> dropped;
  {
    std::lock_guard lock(g_TransSessionMutex);
    for (auto it = g_TransSessions.begin(); it != g_TransSessions.end();) {
      if (it->first.link == link.id) {
        dropped.push_back(std::move(it->second));
        it = g_TransSessions.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const SessionPtr& session : dropped) session->CloseFile();
}

void WatchLinkClosing() {
  static std::once_flag once;
  std::call_once(once, [] { AddLinkCloseListener(DropSessionsOf); });
}

}  // namespace

int TransSession::CloseFile() {
  std::lock_guard lock(mutex);
  return file.Reset();
}

TransferKey KeyOf(const Link& link, uint32_t id) {
  return {IsDirect(link.kind) ? link.id : 0, id};
}

void PutTransSession(const TransferKey& key, SessionPtr session) {
  WatchLinkClosing();
  SessionPtr old;
  {
    std::lock_guard lock(g_TransSessionMutex);
    SessionPtr& slot = g_TransSessions[key];
    old = std::move(slot);
    slot = std::move(session);
  }
  if (old) old->CloseFile();
}

SessionPtr TakeTransSession(const TransferKey& key) {
  std::lock_guard lock(g_TransSessionMutex);
  auto it = g_TransSessions.find(key);
  if (it == g_TransSessions.end()) return nullptr;
  SessionPtr session = std::move(it->second);
  g_TransSessions.erase(it);
  return session;
}

SessionPtr FindTransSession(const TransferKey& key) {
  std::lock_guard lock(g_TransSessionMutex);
  auto it = g_TransSessions.find(key);
  return it == g_TransSessions.end() ? nullptr : it->second;
}

void RemoveTransSession(const TransferKey& key, const SessionPtr& session) {
  std::lock_guard lock(g_TransSessionMutex);
  auto it = g_TransSessions.find(key);
  if (it != g_TransSessions.end() && it->second == session) g_TransSessions.erase(it);
}

std::optional<std::string> CloseSessionWithFingerprint(const std::string& fingerprint) {
  SessionPtr session;
  {
    std::lock_guard lock(g_TransSessionMutex);
    auto it = std::find_if(g_TransSessions.begin(), g_TransSessions.end(), [&](const auto& entry) {
      return !entry.second->fingerprint.empty() && entry.second->fingerprint == fingerprint;
    });
    if (it == g_TransSessions.end()) return std::nullopt;
    session = std::move(it->second);
    g_TransSessions.erase(it);
  }
  session->CloseFile();
  return session->path;
}

size_t TransSessionCount() {
  std::lock_guard lock(g_TransSessionMutex);
  return g_TransSessions.size();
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
