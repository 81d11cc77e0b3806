// The sync pair's handshake. Both ends of a connection prove the pair's key (the account's
// password hash, the same on both PCs) before any unison byte flows: the client first, so that
// the server proves nothing to a stranger, then the server, so that the client's unison never
// talks to whoever else took the port. A proof is HMAC-SHA-256 of the key over the role and
// both sides' fresh nonces, so no proof can be replayed or reflected.
//
//   server -> client   "VdSync01"  Ns (32)
//   client -> server   "VdSync01"  Nc (32)  HMAC(key, "VardelSync client" Ns Nc)
//   server -> client   HMAC(key, "VardelSync server" Nc Ns)
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::string_view kSyncMagic = "VdSync01";
inline constexpr size_t kSyncNonceSize = 32;
inline constexpr size_t kSyncProofSize = 32;
inline constexpr size_t kSyncHelloSize = kSyncMagic.size() + kSyncNonceSize;
inline constexpr size_t kSyncAnswerSize = kSyncMagic.size() + kSyncNonceSize + kSyncProofSize;

using SyncNonce = std::array<unsigned char, kSyncNonceSize>;

// The key given in VARDEL_SYNC_KEY, taken out of this process's environment (the programs it
// starts never see it unless they are given it). nullopt when it is missing or no key.
std::optional<std::string> TakeSyncKey();

// A fresh random nonce; nullopt when the system has no randomness to give.
std::optional<SyncNonce> MakeSyncNonce();

// The server's side of one connection, fed by the server's own loop as bytes arrive.
class SyncServerHandshake {
 public:
  SyncServerHandshake(std::string key, const SyncNonce& nonce);
  std::string Hello() const;
  size_t Wanted() const { return kSyncAnswerSize - answer_.size(); }
  void Add(std::string_view bytes);  // at most Wanted() bytes
  // Once the answer is complete: the server's proof to send, or nullopt when the client did not
  // prove the key.
  std::optional<std::string> Finish() const;

 private:
  std::string key_;
  SyncNonce nonce_;
  std::string answer_;
};

// The client's side on a connected socket, done by deadline. True when the server proved the
// key; err says why not (never the key).
bool ClientHandshake(int fd, const std::string& key, const SyncNonce& nonce,
                     std::chrono::steady_clock::time_point deadline, std::string& err);
