// The sync pair's secure channel: TLS 1.2 with SRP key exchange (GnuTLS), keyed by the pair's
// key (the account's password hash, the same on both PCs). SRP proves the key without sending
// anything a peer could test a guess against offline: a peer without the key learns at most
// whether the one guess it brought to that connection was right. Every unison byte flows inside
// the channel, encrypted and authenticated, and only after both ends proved the key.
#pragma once

#include <poll.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "common/unique_fd.h"

// The key given in VARDEL_SYNC_KEY, taken out of this process's environment (the programs it
// starts never see it unless they are given it). nullopt when it is missing or no key.
std::optional<std::string> TakeSyncKey();

// The server's side of the key: an SRP verifier made from it at start with a random salt.
class SyncServerKey {
 public:
  static std::unique_ptr<SyncServerKey> Make(const std::string& key);
  ~SyncServerKey();
  SyncServerKey(const SyncServerKey&) = delete;
  SyncServerKey& operator=(const SyncServerKey&) = delete;

 private:
  SyncServerKey() = default;
  friend class SyncChannel;
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// The client's side of the key.
class SyncClientKey {
 public:
  static std::unique_ptr<SyncClientKey> Make(const std::string& key);
  ~SyncClientKey();
  SyncClientKey(const SyncClientKey&) = delete;
  SyncClientKey& operator=(const SyncClientKey&) = delete;

 private:
  SyncClientKey() = default;
  friend class SyncChannel;
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

enum class ChannelState { kWaiting, kReady, kFailed };

// One connection's channel over a socket that it makes non-blocking. The key object must
// outlive it. Dropping it says nothing to the peer, so a process that handed the connection to
// a child (fork) drops its own copy harmlessly.
class SyncChannel {
 public:
  static std::unique_ptr<SyncChannel> Server(UniqueFd socket, const SyncServerKey& key);
  static std::unique_ptr<SyncChannel> Client(UniqueFd socket, const SyncClientKey& key);
  ~SyncChannel();
  SyncChannel(const SyncChannel&) = delete;
  SyncChannel& operator=(const SyncChannel&) = delete;

  int Fd() const { return socket_.Get(); }
  // One step of the handshake, as far as the socket allows without waiting.
  ChannelState Handshake();
  // What the handshake waits for on Fd(): POLLIN or POLLOUT.
  short Waits() const;
  // Why the handshake failed (never the key).
  const std::string& Error() const { return error_; }

  // After the handshake: moves in's bytes into the channel and the channel's bytes to out
  // (both made non-blocking) until both ways are done. The end of in closes our sending side
  // (the peer sees the end); the peer's end closes out, once all it sent was written (out is
  // closed however it ends). False at once when the link fails. True when the peer closed the
  // channel properly.
  bool Pump(int in, int out);

 private:
  SyncChannel() = default;
  UniqueFd socket_;
  void* session_ = nullptr;
  std::string error_;
};

// The whole handshake on a new channel, waiting by deadline (the client's, or one served
// alone). False with err when the peer did not prove the key or said nothing in time.
bool CompleteHandshake(SyncChannel& channel, std::chrono::steady_clock::time_point deadline,
                    std::string& err);

// The server's limit on guesses: after `failures` failed handshakes within `window`, no
// connection is taken for `pause`.
class GuessLimit {
 public:
  using Clock = std::chrono::steady_clock;
  GuessLimit(size_t failures, Clock::duration window, Clock::duration pause)
      : failures_(failures), window_(window), pause_(pause) {}
  // Whether a connection may be taken now.
  bool Open(Clock::time_point now) const { return now >= closed_until_; }
  // Counts a failed handshake; true when it closes the server now.
  bool Failed(Clock::time_point now);

 private:
  size_t failures_;
  Clock::duration window_, pause_;
  std::deque<Clock::time_point> recent_;
  Clock::time_point closed_until_{};
};
