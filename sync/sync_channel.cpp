/*
 * Builds SRP credentials from the pair's key and runs TLS sessions with them over non-blocking
 * sockets. A key object is made first; Server or Client ties a session to it, Handshake is
 * repeated until it reports ready or failed, and Pump then carries bytes both ways.
 * CompleteHandshake wraps that repetition in a poll loop with a deadline. GuessLimit stands apart:
 * it keeps the times of recent failures and closes for a pause when too many fall close together.
 */
#include "sync/sync_channel.h"

#include <fcntl.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sync/sync_rules.h"

namespace {

// Both ends use the same SRP user name: the pair is told apart by its key alone, and nothing
// about the account is sent.
constexpr const char* kUser = "VardelSync";
// TLS 1.2, SRP key exchange without certificates, and nothing else.
constexpr const char* kPriorities =
    "NONE:+VERS-TLS1.2:+SRP:+AES-256-CBC:+AES-128-CBC:+SHA1:+COMP-NULL:+SIGN-ALL";
constexpr size_t kSaltSize = 16;

gnutls_session_t Session(void* session) { return static_cast<gnutls_session_t>(session); }

// Copies by size, since salts, verifiers and group numbers are binary and may contain zero bytes.
std::string Text(const gnutls_datum_t& datum) {
  return std::string(reinterpret_cast<const char*>(datum.data), datum.size);
}

// A copy the library owns (it frees what the credentials function gives it).
bool GiveCopy(const std::string& bytes, gnutls_datum_t* out) {
  out->data = static_cast<unsigned char*>(gnutls_malloc(bytes.size()));
  if (out->data == nullptr) return false;
  std::memcpy(out->data, bytes.data(), bytes.size());
  out->size = static_cast<unsigned int>(bytes.size());
  return true;
}

// Takes ssize_t so that it fits the results of the record calls as well as the int codes of
// gnutls_handshake and gnutls_bye.
bool Blocked(ssize_t rc) { return rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED; }

bool NonBlocking(int fd) {
  // The present flags are read first so that setting O_NONBLOCK keeps the others.
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

std::optional<std::string> TakeSyncKey() {
  // The value is copied before unsetenv, after which the pointer from getenv may no longer be
  // valid.
  const char* value = std::getenv("VARDEL_SYNC_KEY");
  std::string key = value != nullptr ? value : "";
  unsetenv("VARDEL_SYNC_KEY");
  if (!IsNetKey(key)) return std::nullopt;
  return key;
}

// What the credentials callback needs at each handshake. The key itself isn't kept here, only the
// verifier derived from it.
struct SyncServerKey::Parts {
  gnutls_srp_server_credentials_t credentials = nullptr;
  std::string salt, verifier;
};

SyncServerKey::~SyncServerKey() {
  // The credentials are still null when Make gave up before allocating them.
  if (parts_ && parts_->credentials != nullptr)
    gnutls_srp_free_server_credentials(parts_->credentials);
}

std::unique_ptr<SyncServerKey> SyncServerKey::Make(const std::string& key) {
  std::unique_ptr<SyncServerKey> made(new SyncServerKey);
  made->parts_ = std::make_unique<Parts>();
  Parts& parts = *made->parts_;
  parts.salt.resize(kSaltSize);
  if (gnutls_rnd(GNUTLS_RND_RANDOM, parts.salt.data(), parts.salt.size()) != 0) return nullptr;
  gnutls_datum_t salt{reinterpret_cast<unsigned char*>(parts.salt.data()),
                      static_cast<unsigned int>(parts.salt.size())};
  gnutls_datum_t verifier{};
  // The library allocates the verifier, so it is copied into parts and then freed with
  // gnutls_free.
  if (gnutls_srp_verifier(kUser, key.c_str(), &salt, &gnutls_srp_3072_group_generator,
                          &gnutls_srp_3072_group_prime, &verifier) != 0)
    return nullptr;
  parts.verifier = Text(verifier);
  gnutls_free(verifier.data);
  if (gnutls_srp_allocate_server_credentials(&parts.credentials) != 0) return nullptr;
  gnutls_srp_set_server_credentials_function(
      parts.credentials, [](gnutls_session_t session, const char*, gnutls_datum_t* salt_out,
                            gnutls_datum_t* verifier_out, gnutls_datum_t* generator,
                            gnutls_datum_t* prime) -> int {
        // Whatever user name the peer gave: only the pair's key gets through.
        const auto* key = static_cast<const Parts*>(gnutls_session_get_ptr(session));
        // The session pointer was set to the Parts in SyncChannel::Server. The group must be the
        // one the verifier was computed with, or no handshake would succeed.
        if (key == nullptr || !GiveCopy(key->salt, salt_out) ||
            !GiveCopy(key->verifier, verifier_out) ||
            !GiveCopy(Text(gnutls_srp_3072_group_generator), generator) ||
            !GiveCopy(Text(gnutls_srp_3072_group_prime), prime))
          return -1;
        return 0;
      });
  return made;
}

struct SyncClientKey::Parts {
  gnutls_srp_client_credentials_t credentials = nullptr;
};

SyncClientKey::~SyncClientKey() {
  if (parts_ && parts_->credentials != nullptr)
    gnutls_srp_free_client_credentials(parts_->credentials);
}

std::unique_ptr<SyncClientKey> SyncClientKey::Make(const std::string& key) {
  std::unique_ptr<SyncClientKey> made(new SyncClientKey);
  made->parts_ = std::make_unique<Parts>();
  if (gnutls_srp_allocate_client_credentials(&made->parts_->credentials) != 0 ||
      gnutls_srp_set_client_credentials(made->parts_->credentials, kUser, key.c_str()) != 0)
    return nullptr;
  return made;
}

namespace {

// A session on socket with the pair's priorities, or nullptr.
gnutls_session_t NewSession(unsigned role, int socket) {
  gnutls_session_t session = nullptr;
  // GNUTLS_NO_SIGNAL makes a send to a closed socket return an error instead of raising SIGPIPE.
  if (gnutls_init(&session, role | GNUTLS_NONBLOCK | GNUTLS_NO_SIGNAL | GNUTLS_NO_TICKETS) != 0)
    return nullptr;
  if (gnutls_priority_set_direct(session, kPriorities, nullptr) != 0) {
    gnutls_deinit(session);
    return nullptr;
  }
  // The session merely borrows the descriptor; the SyncChannel owns and closes it.
  gnutls_transport_set_int(session, socket);
  return session;
}

}  // namespace

std::unique_ptr<SyncChannel> SyncChannel::Server(UniqueFd socket, const SyncServerKey& key) {
  if (!socket || !NonBlocking(socket.Get())) return nullptr;
  std::unique_ptr<SyncChannel> channel(new SyncChannel);
  gnutls_session_t session = NewSession(GNUTLS_SERVER, socket.Get());
  if (session == nullptr) return nullptr;
  // Stored at once, so that a failure further down leaves the session to the destructor.
  channel->session_ = session;
  channel->socket_ = std::move(socket);
  // A raw pointer into key, read by the credentials callback during the handshake; this is why key
  // must outlive the channel.
  gnutls_session_set_ptr(session, key.parts_.get());
  if (gnutls_credentials_set(session, GNUTLS_CRD_SRP, key.parts_->credentials) != 0)
    return nullptr;
  return channel;
}

std::unique_ptr<SyncChannel> SyncChannel::Client(UniqueFd socket, const SyncClientKey& key) {
  if (!socket || !NonBlocking(socket.Get())) return nullptr;
  std::unique_ptr<SyncChannel> channel(new SyncChannel);
  gnutls_session_t session = NewSession(GNUTLS_CLIENT, socket.Get());
  if (session == nullptr) return nullptr;
  channel->session_ = session;
  channel->socket_ = std::move(socket);
  if (gnutls_credentials_set(session, GNUTLS_CRD_SRP, key.parts_->credentials) != 0)
    return nullptr;
  return channel;
}

SyncChannel::~SyncChannel() {
  // This body runs before the members are destroyed, so the session is gone before its socket
  // closes.
  if (session_ != nullptr) gnutls_deinit(Session(session_));
}

ChannelState SyncChannel::Handshake() {
  const int rc = gnutls_handshake(Session(session_));
  if (rc == 0) return ChannelState::kReady;
  // Errors that aren't fatal, such as a warning alert, also count as waiting: the caller simply
  // calls again.
  if (Blocked(rc) || (rc < 0 && !gnutls_error_is_fatal(rc))) return ChannelState::kWaiting;
  error_ = gnutls_strerror(rc);
  return ChannelState::kFailed;
}

short SyncChannel::Waits() const {
  // The library reports 1 when it was interrupted while writing and 0 while reading.
  return gnutls_record_get_direction(Session(session_)) == 1 ? POLLOUT : POLLIN;
}

bool CompleteHandshake(SyncChannel& channel, std::chrono::steady_clock::time_point deadline,
                    std::string& err) {
  for (;;) {
    const ChannelState state = channel.Handshake();
    if (state == ChannelState::kReady) return true;
    if (state == ChannelState::kFailed) {
      err = channel.Error();
      return false;
    }
    // Rounded up, so 0.3 ms left becomes a poll of 1 ms rather than an early timeout. The
    // handshake step comes before this check, so an answer that has already arrived still counts.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      err = "no answer in time";
      return false;
    }
    pollfd ready{channel.Fd(), channel.Waits(), 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      err = std::strerror(errno);
      return false;
    }
  }
}

bool SyncChannel::Pump(int in, int out_fd) {
  gnutls_session_t session = Session(session_);
  // out is closed whichever way this ends.
  UniqueFd out_owned(out_fd);
  // A plain copy of the descriptor, set to -1 once it is closed; that value also marks the
  // receiving direction as finished.
  int out = out_fd;
  if (!NonBlocking(in) || !NonBlocking(out)) return false;
  // One record's worth each way; a side that can't take more is not read from meanwhile.
  std::vector<char> up(16384), down(16384);
  // The bytes from at to end are still to be passed on, and at == end means the buffer is empty.
  // If 16384 bytes were read and 10000 sent, up_at is 10000 and in isn't read again until the
  // other 6384 are gone.
  size_t up_at = 0, up_end = 0, down_at = 0, down_end = 0;
  bool in_open = true, peer_open = true, bye_pending = false, clean = false;
  bool send_blocked = false, recv_blocked = false;
  for (;;) {
    // The loop sleeps in poll only after a whole round without progress. Data that the session has
    // already decrypted would not wake poll, so it must be drained first.
    bool moved = false;
    if (in_open && up_at == up_end) {
      const ssize_t n = read(in, up.data(), up.size());
      if (n > 0) {
        up_at = 0;
        up_end = static_cast<size_t>(n);
        moved = true;
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // Our side is done sending: the peer is told (close_notify), the rest still comes in.
        in_open = false;
        bye_pending = true;
        moved = true;
      }
    }
    if (up_at < up_end) {
      // After a blocked send the library expects the same data and size again. That holds here
      // because up_at stays put and up isn't refilled before it is empty.
      const ssize_t n = gnutls_record_send(session, up.data() + up_at, up_end - up_at);
      send_blocked = Blocked(n);
      if (n > 0) {
        up_at += static_cast<size_t>(n);
        moved = true;
      } else if (!send_blocked) {
        return false;
      }
    } else if (bye_pending) {
      // Reached only once up is empty, so the close follows the last data. GNUTLS_SHUT_WR doesn't
      // wait for the peer's own close.
      const int rc = gnutls_bye(session, GNUTLS_SHUT_WR);
      send_blocked = Blocked(rc);
      if (!send_blocked) {
        bye_pending = false;
        // Just the sending half is shut; the peer's remaining records can still arrive.
        shutdown(socket_.Get(), SHUT_WR);
        moved = true;
      }
    }
    if (peer_open && down_at == down_end) {
      const ssize_t n = gnutls_record_recv(session, down.data(), down.size());
      recv_blocked = Blocked(n);
      if (n > 0) {
        down_at = 0;
        down_end = static_cast<size_t>(n);
        moved = true;
      } else if (n == 0) {
        peer_open = false;
        // A return of 0 means that the peer sent close_notify, the one case in which Pump returns
        // true.
        clean = true;
        moved = true;
      } else if (!recv_blocked) {
        // The link closed without the channel's end (GNUTLS_E_PREMATURE_TERMINATION), or
        // bytes that the key did not make: either way nothing more comes.
        peer_open = false;
        moved = true;
      }
    }
    if (down_at < down_end) {
      const ssize_t n = write(out, down.data() + down_at, down_end - down_at);
      if (n > 0) {
        down_at += static_cast<size_t>(n);
        moved = true;
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        return false;  // nobody takes what the peer sends
      }
    }
    // Bytes already received are written out before out closes, even if the link broke off.
    if (!peer_open && down_at == down_end && out >= 0) {
      // The peer is done: so is what we write to.
      out_owned.Reset();
      out = -1;
      moved = true;
    }
    // Both directions must be finished; one may end long before the other.
    if (out < 0 && !in_open && up_at == up_end && !bye_pending) return clean;
    if (moved) continue;
    // poll skips entries with a negative descriptor, so in and out are watched only when the lines
    // below fill them in.
    pollfd fds[3] = {{-1, 0, 0}, {socket_.Get(), 0, 0}, {-1, POLLOUT, 0}};
    if (in_open && up_at == up_end) fds[0] = {in, POLLIN, 0};
    if ((up_at < up_end || bye_pending) && send_blocked) fds[1].events |= POLLOUT;
    if (peer_open && down_at == down_end && recv_blocked) fds[1].events |= POLLIN;
    if (down_at < down_end) fds[2].fd = out;
    // There is no timeout: an idle channel waits here for as long as it stays open.
    if (poll(fds, 3, -1) < 0 && errno != EINTR) return false;
  }
}

bool GuessLimit::Failed(Clock::time_point now) {
  // Times are expected in rising order, so expired ones are at the front. With a window of 60 s
  // and failures at 0, 10 and 70 s, the third call drops the first two and counts one.
  recent_.push_back(now);
  while (!recent_.empty() && recent_.front() <= now - window_) recent_.pop_front();
  // Failures that arrive during a pause, from handshakes begun earlier, are recorded but don't
  // lengthen it.
  if (recent_.size() < failures_ || !Open(now)) return false;
  closed_until_ = now + pause_;
  // Counting starts afresh, so the failures that caused this pause can't help to cause the next.
  recent_.clear();
  return true;
}
