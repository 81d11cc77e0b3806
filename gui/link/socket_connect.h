// The GUI's transport to the service VardelClient on this machine: one-shot requests on the
// service's local port, a queue of requests sent by a thread of their own, and the call-back
// listener on 127.0.0.1 on which the service pushes questions and reads the GUI's answer.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/gui_protocol.h"
#include "gui/link/os_socket.h"

// Results of CSocketConnect::SendRequest.
constexpr int kLinkOk = 0;
constexpr int kLinkSendFailed = -1;    // send failed, bad reply length, or the body is missing
constexpr int kLinkNoConnect = -2;     // no host, or the connect failed
constexpr int kLinkHeaderFailed = -3;  // the reply header could not be read (also: closed)
constexpr int kLinkTimedOut = 10060;   // no reply header within the receive time-out
// The port is held by a process of another user: nothing was sent to it.
constexpr int kLinkUntrustedPeer = -4;

// Failure kinds reported through ISocketConnectCallback::OnError.
constexpr int kLinkErrorConnect = 1;
constexpr int kLinkErrorSend = 2;
constexpr int kLinkErrorReceive = 3;
constexpr int kLinkErrorPeer = 4;  // the port is held by another user's process; nothing sent

class ISocketConnectCallback {
 public:
  virtual ~ISocketConnectCallback() = default;
  // A whole received frame (header and body): the reply to a queued request, or a push. For a
  // push: true when it was handed on and will be answered through SendReply; false has the
  // transport refuse it at once. Replies ignore the result.
  virtual bool OnReceive(const uint8_t* frame, size_t length) = 0;
  // tag: bytes 4-5 of the queued frame's id; kind: kLinkErrorConnect/Send/Receive.
  virtual void OnError(uint16_t tag, int kind) = 0;
};

class CSocketConnect {
 public:
  CSocketConnect();  // starts the send thread
  ~CSocketConnect();
  CSocketConnect(const CSocketConnect&) = delete;
  CSocketConnect& operator=(const CSocketConnect&) = delete;

  // Every request first checks that the process holding the service's port runs under the
  // GUI's own user or root; otherwise nothing is sent (kLinkUntrustedPeer, kLinkErrorPeer).
  // One frame out to host:service port, one reply frame (header included) back.
  int SendRequest(const std::string& host, std::span<const uint8_t> frame,
                  std::vector<uint8_t>& reply);
  // One frame out to host:service port for a request the service answers with nothing; the
  // connection is closed once the frame is sent. kLinkOk, kLinkNoConnect or kLinkSendFailed.
  int SendOnly(const std::string& host, std::span<const uint8_t> frame);
  // Queues the frame for the send thread; the reply goes to the call-back's OnReceive.
  int PostRequest(const std::string& host, std::span<const uint8_t> frame);
  // Answers the push waiting under frame_id with the 12-byte answer frame (kAnswerAccepted or
  // kAnswerRefused) and closes its
  // connection. 0 sent; -1 the send failed (the connection is dropped all the same); 1 no
  // push waits under that id (nothing is sent).
  int SendReply(uint32_t frame_id, uint32_t answer);

  void SetCallback(ISocketConnectCallback* callback);
  // Binds and listens on 127.0.0.1:gui port now and accepts on a thread of its own.
  // -1 when the socket cannot be bound or listened on (the GUI then gets no pushes).
  int StartListener();
  // Ids of the pushes that wait for an answer.
  std::vector<uint32_t> WaitingPushes() const;

 private:
  struct QueuedRequest {
    std::string host;
    uint16_t port = 0;
    std::vector<uint8_t> frame;
  };

  void RecvThread();
  void ListenThread();
  void PushWorker();
  // Reads one push; it then waits, owned by the map of waiting pushes, until it is answered.
  void HandleConnection(UniqueFd connection);
  void ReportError(const std::vector<uint8_t>& frame, int kind);

  std::mutex callback_lock_;
  ISocketConnectCallback* callback_ = nullptr;
  ISocketConnectCallback* Callback();

  bool stop_ = false;  // ends the send thread; guarded by queue_lock_

  // Send thread and its queue.
  std::mutex queue_lock_;
  std::condition_variable queue_event_;
  std::deque<QueuedRequest> queue_;
  std::thread send_thread_;

  // Listener, accepted connections waiting for a push thread, connections being read.
  UniqueFd listen_socket_;
  std::thread listen_thread_;
  std::mutex push_lock_;
  std::condition_variable push_event_;
  std::deque<UniqueFd> pending_;
  std::set<int> reading_;  // descriptors being read, shut down to stop their reader
  std::vector<std::thread> push_threads_;
  bool listen_stop_ = false;  // ends the listener and the push threads; guarded by push_lock_

  // Pushes that wait for the GUI's answer: frame id -> connection.
  mutable std::mutex m_lcConnect;
  std::map<uint32_t, UniqueFd> connections_;
};
