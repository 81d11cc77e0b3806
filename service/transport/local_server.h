// The local request server: one listener on all interfaces and its connections with their frame
// reading. The thread that runs the server accepts; connections are spread over a few event
// loops, each on a thread of its own, so that several phones' transfers use several processors
// and a request that takes long holds up only the connections of its own loop. A connection
// stays on its loop for life.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

struct event;
struct event_base;
struct evconnlistener;
struct bufferevent;

class LocalServer {
 public:
  LocalServer();
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Runs on the calling thread until Stop() or the stop flag. Port 0 takes a free port.
  // on_bound gets the bound port as soon as the listener exists.
  void Run(uint16_t port, const std::function<void(uint16_t)>& on_bound);
  // Why the last Run could not listen on its port (an errno value); 0 when it could.
  int BindError() const { return bind_error_.load(); }

  // Connections are accepted only from this call on; until then they wait in the backlog, so
  // no frame is looked up before every handler is registered. Any thread.
  void EnableAccept();
  // Ends the loops; their connections are closed. Any thread.
  void Stop();
  // Queues task for the loop that holds the connection link_id; it runs there while that
  // connection is open, else it is dropped. false when no running loop holds the connection.
  // Any thread; installed as the local links' poster.
  static bool Post(uint64_t link_id, std::function<void()> task);

  struct Connection;
  struct Loop;

 private:
  std::atomic<int> bind_error_{0};
  static void OnAccept(evconnlistener* listener, int fd, struct sockaddr* address, int length,
                       void* arg);
  static void OnListenerError(evconnlistener* listener, void* arg);
  static void OnReadable(int fd, short, void* arg);
  static void OnWrite(bufferevent* bev, void* arg);
  static void OnEvent(bufferevent* bev, short events, void* arg);
  static void OnWake(int, short, void* arg);
  static void OnHandOver(int, short, void* arg);
  static void OnResume(int, short, void* arg);

  bool StartLoops();
  void StopLoops();
  void AddConnection(Loop& loop, int fd, bool gui_peer);
  void ReadFrames(Connection& connection);
  void Close(Connection& connection);
  void ApplyRequests();

  // Set from other threads; the accepting loop picks them up in OnWake or at its next stop check.
  std::mutex mutex_;
  bool accept_wanted_ = false;
  std::atomic<bool> stop_wanted_{false};
  event* wake_ = nullptr;

  // Made and freed by Run, which accepts on base_ and hands each connection to a loop.
  event_base* base_ = nullptr;
  std::vector<std::unique_ptr<Loop>> loops_;
  evconnlistener* listener_ = nullptr;
  event* resume_ = nullptr;

  friend void SetOutputDrainHook(bufferevent* bev, size_t low_water, std::function<void()> hook);
};

// For replies too long to queue at once: hook runs on the connection's loop whenever the output
// of the connection bev (a local link's connection) has fallen to low_water bytes or below. An
// empty hook removes it. That loop's thread only; also installed as the local links' drain hook
// setter.
void SetOutputDrainHook(bufferevent* bev, size_t low_water, std::function<void()> hook);
