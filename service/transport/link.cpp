/*
 * Routes bytes, drain hooks and tasks to whichever callback is installed for a link's kind, so
 * callers need not know the transport. SendToLink first offers bytes to the held output and falls
 * back to WriteToLink, which writes local TCP itself and looks up a sender for other kinds.
 * Callbacks are copied under a mutex and run after it is released, so they may call back into
 * these functions.
 */
#include "service/transport/link.h"

#include <event2/bufferevent.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Starts at 1, so the default id 0 of a Link never matches an issued one.
std::atomic<uint64_t> g_NextLinkId{1};

std::mutex g_SenderMutex;
std::map<LinkKind, LinkSender> g_Senders;
std::map<LinkKind, DrainHookSetter> g_DrainHookSetters;
std::map<LinkKind, LinkPoster> g_Posters;
HeldOutput g_HeldOutput;

std::mutex g_ListenerMutex;
int g_NextListenerToken = 1;
std::map<int, LinkCloseListener> g_CloseListeners;

}  // namespace

uint64_t NewLinkId() { return g_NextLinkId.fetch_add(1); }

int SendToLink(const Link& link, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return 0;
  decltype(HeldOutput::hold) hold;
  {
    std::lock_guard lock(g_SenderMutex);
    hold = g_HeldOutput.hold;
  }
  // A held result is final even when it is -1; only nullopt falls through to the direct write.
  if (hold)
    if (std::optional<int> held = hold(link, bytes)) return *held;
  return WriteToLink(link, bytes);
}

int WriteToLink(const Link& link, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return 0;
  // Decided by kind, not by connection: a relay link has a connection too, yet goes through its
  // sender.
  if (link.kind == LinkKind::kLocalTcp) {
    if (!link.connection) return -1;
    // 0 means the bytes were copied into the output buffer, not that the peer has them.
    return bufferevent_write(link.connection, bytes.data(), bytes.size()) == 0 ? 0 : -1;
  }
  LinkSender sender;
  {
    std::lock_guard lock(g_SenderMutex);
    auto it = g_Senders.find(link.kind);
    if (it == g_Senders.end()) return -1;
    sender = it->second;
  }
  return sender(link, bytes);
}

void SetLinkSender(LinkKind kind, LinkSender sender) {
  // WriteToLink never looks up a sender for local TCP, so one stored here would have no effect.
  if (kind == LinkKind::kLocalTcp) return;
  std::lock_guard lock(g_SenderMutex);
  if (sender)
    g_Senders[kind] = std::move(sender);
  else
    g_Senders.erase(kind);
}

void SetHeldOutput(HeldOutput held) {
  std::lock_guard lock(g_SenderMutex);
  // Both callbacks are replaced together; an empty HeldOutput ends all holding.
  g_HeldOutput = std::move(held);
}

bool LinkReadingHeld(const Link& link) {
  decltype(HeldOutput::reading_held) reading_held;
  {
    std::lock_guard lock(g_SenderMutex);
    reading_held = g_HeldOutput.reading_held;
  }
  return reading_held && reading_held(link);
}

void SetDrainHookSetter(LinkKind kind, DrainHookSetter setter) {
  std::lock_guard lock(g_SenderMutex);
  if (setter)
    g_DrainHookSetters[kind] = std::move(setter);
  else
    g_DrainHookSetters.erase(kind);
}

bool SetLinkDrainHook(const Link& link, size_t low_water, std::function<void()> hook) {
  DrainHookSetter setter;
  {
    std::lock_guard lock(g_SenderMutex);
    auto it = g_DrainHookSetters.find(link.kind);
    if (it == g_DrainHookSetters.end()) return false;
    setter = it->second;
  }
  // The setter reports nothing back, so true means only that one was found and called.
  setter(link, low_water, std::move(hook));
  return true;
}

void SetLinkPoster(LinkKind kind, LinkPoster poster) {
  std::lock_guard lock(g_SenderMutex);
  if (poster)
    g_Posters[kind] = std::move(poster);
  else
    g_Posters.erase(kind);
}

bool LinkKindTakesPosts(LinkKind kind) {
  std::lock_guard lock(g_SenderMutex);
  return g_Posters.count(kind) != 0;
}

bool PostToLink(const Link& link, std::function<void()> task) {
  LinkPoster poster;
  {
    std::lock_guard lock(g_SenderMutex);
    auto it = g_Posters.find(link.kind);
    if (it == g_Posters.end()) return false;
    poster = it->second;
  }
  return poster(link, std::move(task));
}

int AddLinkCloseListener(LinkCloseListener listener) {
  std::lock_guard lock(g_ListenerMutex);
  // Tokens count up, so a removed listener's token does not pass to the next one added.
  int token = g_NextListenerToken++;
  g_CloseListeners.emplace(token, std::move(listener));
  return token;
}

void RemoveLinkCloseListener(int token) {
  std::lock_guard lock(g_ListenerMutex);
  g_CloseListeners.erase(token);
}

void NotifyLinkClosed(const Link& link) {
  // Called outside the lock so a listener may add or remove listeners.
  std::vector<LinkCloseListener> listeners;
  {
    std::lock_guard lock(g_ListenerMutex);
    // Map order is token order: listeners 1, 2 and 3 are told in the order they were added.
    for (const auto& [token, listener] : g_CloseListeners) listeners.push_back(listener);
  }
  for (const auto& listener : listeners) listener(link);
}
