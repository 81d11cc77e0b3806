#include "gui/link/socket_connect.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "common/frame.h"
#include "common/gui_protocol.h"
#include "common/socket_timeouts.h"
#include "common/wire.h"
#include "gui/app/vd_log.h"
#include "gui/link/link_settings.h"
#include "platform/peer_cred.h"

namespace {

enum class ReadStatus { kOk, kHeaderTimeout, kHeaderFailed, kBadLength, kBodyFailed };

// Reads one whole frame (header and body) with the socket's time-out per receive.
ReadStatus ReadFrame(int fd, std::vector<uint8_t>& frame) {
  uint8_t header[kMsgHeaderSize];
  RecvStatus status = OS_SocketRecvAll(fd, header);
  if (status == RecvStatus::kTimeout) return ReadStatus::kHeaderTimeout;
  if (status != RecvStatus::kOk) return ReadStatus::kHeaderFailed;
  MsgHeader decoded = DecodeMsgHeader(header);
  frame.assign(header, header + kMsgHeaderSize);
  if (decoded.length < kMsgHeaderSize) return ReadStatus::kBadLength;
  frame.resize(decoded.length);
  std::span<uint8_t> body(frame.data() + kMsgHeaderSize, decoded.length - kMsgHeaderSize);
  if (!body.empty() && OS_SocketRecvAll(fd, body) != RecvStatus::kOk) {
    frame.clear();
    return ReadStatus::kBodyFailed;
  }
  return ReadStatus::kOk;
}

// Errors of one connection (or the receive time-out) that say nothing about the next accept;
// Linux also hands on pending network errors of the new connection here.
bool IsPassingAcceptError(int error) {
  switch (error) {
    case EAGAIN:
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// Only processes of the GUI's own user (or root, which runs a system-wide service) may take the
// GUI's frames or push to it: on a shared machine another user could hold either port.
bool PeerIsTrusted(int fd) {
  std::optional<uid_t> uid = PeerUid(fd);
  return uid && (*uid == geteuid() || *uid == 0);
}

// A connected socket to the service's port, checked before any frame goes out: a port held by
// another user's program would otherwise receive the login and the password hash.
int ConnectToService(const std::string& host, uint16_t port, UniqueFd& sock) {
  const LinkSettings& settings = GetLinkSettings();
  sock = OS_SocketCreate(settings.request_send_timeout, settings.request_recv_timeout);
  if (!sock || OS_SocketConnect(sock.Get(), host, port) != 0) return kLinkNoConnect;
  // Said once until the port is the service's again: the status poll asks every two seconds.
  static std::atomic<bool> reported{false};
  if (!PeerIsTrusted(sock.Get())) {
    if (!reported.exchange(true))
      VDLOG_ERROR("the process on %s:%u is not the user's service: nothing sent", host.c_str(),
                  static_cast<unsigned>(port));
    sock.Reset();
    return kLinkUntrustedPeer;
  }
  reported = false;
  return kLinkOk;
}

}  // namespace

CSocketConnect::CSocketConnect() { send_thread_ = std::thread(&CSocketConnect::RecvThread, this); }

CSocketConnect::~CSocketConnect() {
  VDLOG_TRACE("CSocketConnect::~CSocketConnect() begin");
  {
    std::lock_guard lock(queue_lock_);
    stop_ = true;
  }
  queue_event_.notify_all();
  VDLOG_TRACE("WaitForSingleObject(m_hRecvThread,INFINITE);");
  if (send_thread_.joinable()) send_thread_.join();
  VDLOG_TRACE("closesocket(m_sSocket);");

  // Wake the blocked accept and every connection being read, then wait for their threads.
  VDLOG_TRACE("OS_SocketClean();");
  {
    std::lock_guard lock(push_lock_);
    listen_stop_ = true;
    for (int fd : reading_) shutdown(fd, SHUT_RDWR);
  }
  push_event_.notify_all();
  if (listen_socket_) shutdown(listen_socket_.Get(), SHUT_RDWR);
  if (listen_thread_.joinable()) listen_thread_.join();
  for (auto& t : push_threads_)
    if (t.joinable()) t.join();
  listen_socket_.Reset();
  {
    std::lock_guard lock(push_lock_);
    pending_.clear();
  }
  VDLOG_TRACE("CAutoLock AutoLock(&m_lcConnect);");
  {
    std::lock_guard lock(m_lcConnect);
    // Closes every push still waiting for an answer.
    for (auto it = connections_.begin(); it != connections_.end(); it = connections_.erase(it))
      VDLOG_TRACE("OS_SocketClose(iter->second.sSocket);");
  }
  VDLOG_TRACE("CSocketConnect::~CSocketConnect() end");
}

void CSocketConnect::SetCallback(ISocketConnectCallback* callback) {
  std::lock_guard lock(callback_lock_);
  callback_ = callback;
}

ISocketConnectCallback* CSocketConnect::Callback() {
  std::lock_guard lock(callback_lock_);
  return callback_;
}

int CSocketConnect::SendRequest(const std::string& host, std::span<const uint8_t> frame,
                                std::vector<uint8_t>& reply) {
  UniqueFd sock;
  if (int rc = ConnectToService(host, GetLinkSettings().service_port, sock); rc != kLinkOk)
    return rc;
  if (OS_SocketSend(sock.Get(), frame) != 0) return kLinkSendFailed;
  std::vector<uint8_t> frame_in;
  switch (ReadFrame(sock.Get(), frame_in)) {
    case ReadStatus::kOk:
      reply = std::move(frame_in);
      return kLinkOk;
    case ReadStatus::kHeaderTimeout:
      return kLinkTimedOut;
    case ReadStatus::kHeaderFailed:
      return kLinkHeaderFailed;
    case ReadStatus::kBadLength:
    case ReadStatus::kBodyFailed:
      break;
  }
  return kLinkSendFailed;
}

int CSocketConnect::SendOnly(const std::string& host, std::span<const uint8_t> frame) {
  UniqueFd sock;
  if (int rc = ConnectToService(host, GetLinkSettings().service_port, sock); rc != kLinkOk)
    return rc;
  return OS_SocketSend(sock.Get(), frame) == 0 ? kLinkOk : kLinkSendFailed;
}

int CSocketConnect::PostRequest(const std::string& host, std::span<const uint8_t> frame) {
  if (host.empty() || frame.empty()) {
    if (auto* callback = Callback()) callback->OnError(0, kLinkErrorConnect);
    return -1;
  }
  QueuedRequest request{host, GetLinkSettings().service_port, {frame.begin(), frame.end()}};
  {
    std::lock_guard lock(queue_lock_);
    queue_.push_back(std::move(request));
  }
  queue_event_.notify_one();
  return 0;
}

void CSocketConnect::ReportError(const std::vector<uint8_t>& frame, int kind) {
  uint16_t tag = frame.size() >= 6 ? GetU16(frame.data() + 4) : 0;
  if (auto* callback = Callback()) callback->OnError(tag, kind);
}

void CSocketConnect::RecvThread() {
  for (;;) {
    QueuedRequest request;
    {
      std::unique_lock lock(queue_lock_);
      queue_event_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      request = std::move(queue_.front());
      queue_.pop_front();
    }
    UniqueFd sock;
    if (int rc = ConnectToService(request.host, request.port, sock); rc != kLinkOk) {
      ReportError(request.frame, rc == kLinkUntrustedPeer ? kLinkErrorPeer : kLinkErrorConnect);
      continue;
    }
    if (OS_SocketSend(sock.Get(), request.frame) != 0) {
      ReportError(request.frame, kLinkErrorSend);
      continue;
    }
    std::vector<uint8_t> reply;
    ReadStatus status = ReadFrame(sock.Get(), reply);
    if (status == ReadStatus::kBadLength ||
        (status == ReadStatus::kOk && reply.size() == kMsgHeaderSize)) {
      // A reply without body is not handed on.
      VDLOG_INFO("received iMessageLength = %i",
                 static_cast<int>(GetU16(reply.data())) - static_cast<int>(kMsgHeaderSize));
      continue;
    }
    if (status != ReadStatus::kOk) {
      ReportError(request.frame, kLinkErrorReceive);
      continue;
    }
    if (auto* callback = Callback()) callback->OnReceive(reply.data(), reply.size());
  }
}

int CSocketConnect::StartListener() {
  if (listen_thread_.joinable()) return 0;
  const LinkSettings& settings = GetLinkSettings();
  UniqueFd sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock || OS_SocketBind(sock.Get(), settings.gui_port) != 0 ||
      listen(sock.Get(), SOMAXCONN) != 0 ||
      SetSocketTimeouts(sock.Get(), settings.listener_timeout, settings.listener_timeout) != 0)
    return -1;
  listen_socket_ = std::move(sock);
  int threads = settings.push_threads > 0 ? settings.push_threads : 1;
  for (int i = 0; i < threads; ++i) push_threads_.emplace_back(&CSocketConnect::PushWorker, this);
  listen_thread_ = std::thread(&CSocketConnect::ListenThread, this);
  return 0;
}

void CSocketConnect::ListenThread() {
  const LinkSettings& settings = GetLinkSettings();
  for (;;) {
    {
      std::lock_guard lock(push_lock_);
      if (listen_stop_) return;
    }
    UniqueFd connection(accept4(listen_socket_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) {
      const int error = errno;
      std::unique_lock lock(push_lock_);
      if (listen_stop_) return;  // shut down: the transport is going
      if (IsPassingAcceptError(error)) continue;
      // No descriptor or memory left (or a broken socket): the next accept would fail at once
      // again, so rest rather than spin.
      lock.unlock();
      VDLOG_WARNING("accept error %d (%s), the listener rests.", error,
                    std::error_code(error, std::generic_category()).message().c_str());
      lock.lock();
      if (push_event_.wait_for(lock, settings.accept_error_pause, [this] { return listen_stop_; }))
        return;
      continue;
    }
    if (!PeerIsTrusted(connection.Get())) continue;
    SetSocketTimeouts(connection.Get(), settings.listener_timeout, settings.listener_timeout);
    {
      std::lock_guard lock(push_lock_);
      if (listen_stop_) return;
      if (static_cast<int>(pending_.size()) >= settings.max_pending_pushes) continue;
      pending_.push_back(std::move(connection));
    }
    push_event_.notify_one();
  }
}

void CSocketConnect::PushWorker() {
  for (;;) {
    UniqueFd connection;
    {
      std::unique_lock lock(push_lock_);
      push_event_.wait(lock, [this] { return listen_stop_ || !pending_.empty(); });
      if (listen_stop_) return;
      connection = std::move(pending_.front());
      pending_.pop_front();
      reading_.insert(connection.Get());
    }
    HandleConnection(std::move(connection));
  }
}

void CSocketConnect::HandleConnection(UniqueFd connection) {
  std::vector<uint8_t> frame;
  ReadStatus status = ReadFrame(connection.Get(), frame);
  {
    // Out of reading_ before the descriptor can be closed, so that the destructor never shuts
    // down a number that was given to another socket meanwhile.
    std::lock_guard lock(push_lock_);
    reading_.erase(connection.Get());
  }
  if (status != ReadStatus::kOk) return;  // dropped; the service sees its own time-out
  uint32_t id = DecodeMsgHeader(frame.data()).id;
  {
    std::lock_guard lock(m_lcConnect);
    // A second push under an id that already waits could never be answered: drop it.
    if (connections_.count(id)) return;
    connections_.emplace(id, std::move(connection));
  }
  // A push nobody takes (no owner, another type, too short, no window yet) would otherwise
  // wait here until the program ends, and the service for its own time-out.
  ISocketConnectCallback* callback = Callback();
  if (!callback || !callback->OnReceive(frame.data(), frame.size())) SendReply(id, kAnswerRefused);
}

int CSocketConnect::SendReply(uint32_t frame_id, uint32_t answer) {
  UniqueFd connection;
  {
    std::lock_guard lock(m_lcConnect);
    auto it = connections_.find(frame_id);
    if (it == connections_.end()) return 1;
    connection = std::move(it->second);
    connections_.erase(it);
  }
  return OS_SocketSend(connection.Get(), EncodeDeviceLoginAnswer(frame_id, answer)) == 0 ? 0 : -1;
}

std::vector<uint32_t> CSocketConnect::WaitingPushes() const {
  std::lock_guard lock(m_lcConnect);
  std::vector<uint32_t> ids;
  for (const auto& [id, connection] : connections_) ids.push_back(id);
  return ids;
}
