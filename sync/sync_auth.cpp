/*
 * Runs both ends of a three-message handshake in which each side proves that it holds the same
 * key. The client's end is one blocking call with a deadline, while the server's is an object that
 * collects bytes and does no input or output itself. Both build their proofs with the same
 * function, so the role text and the order of the nonces must match exactly between the two ends.
 */
#include "sync/sync_auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>

#include "sync/sync_rules.h"

namespace {

constexpr std::string_view kClientRole = "VardelSync client";
constexpr std::string_view kServerRole = "VardelSync server";

std::string_view Bytes(const SyncNonce& nonce) {
  return {reinterpret_cast<const char*>(nonce.data()), nonce.size()};
}

std::string Proof(const std::string& key, std::string_view role, std::string_view first,
                  std::string_view second) {
  // The parts need no separators because their lengths are fixed: 17 bytes for either role and 32
  // for each nonce, 81 in all. A failed HMAC gives an empty string, which callers must not take
  // for a proof.
  std::string data;
  data.append(role).append(first).append(second);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac,
           &size) == nullptr ||
      size != kSyncProofSize)
    return {};
  return std::string(reinterpret_cast<const char*>(mac), size);
}

bool SameProof(std::string_view a, const std::string& b) {
  // Both sizes are checked first, so an empty result of Proof matches nothing. The comparison
  // takes the same time wherever the bytes differ.
  return b.size() == kSyncProofSize && a.size() == kSyncProofSize &&
         CRYPTO_memcmp(a.data(), b.data(), kSyncProofSize) == 0;
}

// Exactly size bytes from fd by deadline.
bool ReadExactly(int fd, char* data, size_t size, std::chrono::steady_clock::time_point deadline) {
  while (size > 0) {
    // Recomputed on every round, so a peer that sends single bytes can't stretch the deadline. The
    // cast rounds down: with 0.6 ms left the count is 0 and the read gives up.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    int rc = poll(&ready, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    // Even after poll reported data, a plain recv could block past the deadline; with MSG_DONTWAIT
    // it returns EAGAIN and the loop polls again.
    ssize_t n = recv(fd, data, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::string> TakeSyncKey() {
  const char* value = std::getenv("VARDEL_SYNC_KEY");
  // Copied before unsetenv, which may invalidate the pointer that getenv returned.
  std::string key = value != nullptr ? value : "";
  unsetenv("VARDEL_SYNC_KEY");
  if (!IsNetKey(key)) return std::nullopt;
  return key;
}

std::optional<SyncNonce> MakeSyncNonce() {
  SyncNonce nonce;
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) return std::nullopt;
  return nonce;
}

SyncServerHandshake::SyncServerHandshake(std::string key, const SyncNonce& nonce)
    : key_(std::move(key)), nonce_(nonce) {}

std::string SyncServerHandshake::Hello() const {
  return std::string(kSyncMagic).append(Bytes(nonce_));
}

void SyncServerHandshake::Add(std::string_view bytes) {
  // Input past the 72 bytes of an answer is dropped, so a caller that reads more than Wanted()
  // from the socket loses the rest.
  answer_.append(bytes.substr(0, Wanted()));
}

std::optional<std::string> SyncServerHandshake::Finish() const {
  if (Wanted() != 0 || !answer_.starts_with(kSyncMagic)) return std::nullopt;
  const std::string_view answer(answer_);
  // In the 72 bytes the magic fills 0 to 7, the client's nonce 8 to 39 and its proof 40 to 71.
  const std::string_view client_nonce = answer.substr(kSyncMagic.size(), kSyncNonceSize);
  const std::string_view proof = answer.substr(kSyncMagic.size() + kSyncNonceSize);
  if (!SameProof(proof, Proof(key_, kClientRole, Bytes(nonce_), client_nonce)))
    return std::nullopt;
  // The nonces swap places compared with the client's proof, as the client expects when it checks
  // this reply.
  std::string reply = Proof(key_, kServerRole, client_nonce, Bytes(nonce_));
  if (reply.empty()) return std::nullopt;
  return reply;
}

bool ClientHandshake(int fd, const std::string& key, const SyncNonce& nonce,
                     std::chrono::steady_clock::time_point deadline, std::string& err) {
  char hello[kSyncHelloSize];
  if (!ReadExactly(fd, hello, sizeof hello, deadline)) {
    err = "the server sent no greeting";
    return false;
  }
  const std::string_view greeting(hello, sizeof hello);
  if (!greeting.starts_with(kSyncMagic)) {
    err = "the server does not speak the sync pair's handshake";
    return false;
  }
  const std::string_view server_nonce = greeting.substr(kSyncMagic.size());
  const std::string proof = Proof(key, kClientRole, server_nonce, Bytes(nonce));
  if (proof.empty() || !SendAll(fd, std::string(kSyncMagic).append(Bytes(nonce)).append(proof))) {
    err = "the answer could not be sent";
    return false;
  }
  // Exactly 32 bytes are read, so whatever follows the proof stays in the socket for the next
  // reader.
  char reply[kSyncProofSize];
  if (!ReadExactly(fd, reply, sizeof reply, deadline)) {
    err = "the server did not prove the key";
    return false;
  }
  if (!SameProof(std::string_view(reply, sizeof reply),
                 Proof(key, kServerRole, Bytes(nonce), server_nonce))) {
    err = "the server's proof is wrong";
    return false;
  }
  return true;
}
