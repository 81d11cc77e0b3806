// The sync pair's handshake: its bytes pinned by hand (both PCs may run different builds), and
// both sides against each other and against peers that do not hold the key.
#include "sync/sync_auth.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "common/unique_fd.h"

namespace {

// Both proofs below were computed with this key, so changing a character here means computing them
// again. The last test also searches the client's error text for it.
const std::string kKey = "$1$pomtek$abcdefghijklmnopqrstuv";

// Gives a predictable nonce of consecutive bytes: Counting(0x20) is 20, 21 and so on up to 3f.
// Fixed nonces are what make the proofs constant.
SyncNonce Counting(unsigned char first) {
  SyncNonce nonce;
  for (size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<unsigned char>(first + i);
  return nonce;
}

// Takes two digits per byte, so "56d2" becomes the bytes 56 and d2. An odd last digit is dropped,
// and a pair without hex digits makes std::stoi throw.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The size is passed along because Counting(0x00) begins with a zero byte, at which a C string
// would end.
std::string NonceBytes(const SyncNonce& nonce) {
  return std::string(reinterpret_cast<const char*>(nonce.data()), nonce.size());
}

// The proofs computed apart from our code (openssl dgst -sha256 -mac HMAC) for nonces 00..1f
// (server) and 20..3f (client).
const std::string kClientProof =
    FromHex("56d2ebbdc77829be1fb905b48b5fdf30bb5622245a5529acec6ee4c5362820bd");
const std::string kServerProof =
    FromHex("8dabb1d112d571a4baaf49af8f7a046145194faa6e56fedd85ea7ae3ac0f4d17");

TEST(SyncAuthTest, TheBytesOnTheWire) {
  SyncServerHandshake server(kKey, Counting(0x00));
  EXPECT_EQ(server.Hello(), "VdSync01" + NonceBytes(Counting(0x00)));
  // 72 is the whole client answer: 8 bytes of greeting, 32 of nonce and 32 of proof.
  EXPECT_EQ(server.Wanted(), 72u);
  server.Add("VdSync01" + NonceBytes(Counting(0x20)));
  EXPECT_EQ(server.Wanted(), 32u);
  EXPECT_FALSE(server.Finish().has_value()) << "an answer cut short proves nothing";
  // Bytes after the proof must neither spoil it nor push Wanted() below zero.
  server.Add(kClientProof + "unison's bytes come later");
  EXPECT_EQ(server.Wanted(), 0u);
  EXPECT_EQ(server.Finish(), kServerProof);

  // The client's side sends exactly that answer and takes exactly that proof.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd near(pair[0]), far(pair[1]);
  std::string sent;
  // The peer needs its own thread, since ClientHandshake returns only after the hello and the
  // proof have been exchanged.
  std::thread peer([&] {
    const std::string hello = "VdSync01" + NonceBytes(Counting(0x00));
    ASSERT_EQ(write(far.Get(), hello.data(), hello.size()), ssize_t(hello.size()));
    char answer[72];
    size_t got = 0;
    // A stream may deliver the answer in pieces, so this reads on until 72 bytes or the end of the
    // link. A short answer then fails the comparison after the join.
    for (ssize_t n; got < sizeof answer && (n = read(far.Get(), answer + got, 72 - got)) > 0;)
      got += size_t(n);
    sent.assign(answer, got);
    ASSERT_EQ(write(far.Get(), kServerProof.data(), 32), 32);
  });
  std::string err;
  EXPECT_TRUE(ClientHandshake(near.Get(), kKey, Counting(0x20),
                              std::chrono::steady_clock::now() + std::chrono::seconds(30), err))
      << err;
  // The thread writes sent, so it may be read only after the join.
  peer.join();
  EXPECT_EQ(sent, "VdSync01" + NonceBytes(Counting(0x20)) + kClientProof);
}

TEST(SyncAuthTest, OnlyTheKeyGetsThrough) {
  struct Case {
    const char* what;
    std::string server_key, client_key;
    bool through;
  };
  // The last key keeps its length and differs only in its final character, v against w, so a check
  // of just a prefix would let it through.
  const Case cases[] = {
      {"the pair", kKey, kKey, true},
      {"another key", kKey, "$1$pomtek$another-key-altogether", false},
      {"one character off", kKey, kKey.substr(0, kKey.size() - 1) + "w", false},
  };
  for (const Case& c : cases) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd near(pair[0]), far(pair[1]);
    std::optional<std::string> server_proof;
    std::thread server([&] {
      SyncServerHandshake handshake(c.server_key, *MakeSyncNonce());
      const std::string hello = handshake.Hello();
      ASSERT_EQ(write(far.Get(), hello.data(), hello.size()), ssize_t(hello.size()));
      char buffer[128];
      // Asking for no more than Wanted() leaves anything after the proof unread in the socket, and
      // 72 bytes at most fit the buffer.
      for (ssize_t n; handshake.Wanted() > 0 &&
                      (n = read(far.Get(), buffer, handshake.Wanted())) > 0;)
        handshake.Add(std::string_view(buffer, size_t(n)));
      server_proof = handshake.Finish();
      // A refused client gets nothing but the end of the link.
      if (server_proof) {
        ASSERT_EQ(write(far.Get(), server_proof->data(), 32), 32);
      }
      // far belongs to the loop body and outlives this thread's work. Without closing it here, a
      // refused client would wait out its 30 seconds instead of seeing the end of the link.
      far.Reset();
    });
    std::string err;
    bool through = ClientHandshake(near.Get(), c.client_key, *MakeSyncNonce(),
                                   std::chrono::steady_clock::now() + std::chrono::seconds(30),
                                   err);
    server.join();
    EXPECT_EQ(through, c.through) << c.what << ": " << err;
    EXPECT_EQ(server_proof.has_value(), c.through) << c.what;
  }
}

// Peers that took the port or the address: a plain unison, one that gives the client's proof
// back, one that repeats an old session, one that says nothing.
TEST(SyncAuthTest, AClientTrustsNoServerWithoutTheKey) {
  using Peer = std::function<void(int fd, const std::string& answer)>;
  const std::string old_hello = "VdSync01" + NonceBytes(Counting(0x00));
  struct Case {
    const char* what;
    std::string hello;
    Peer reply;
  };
  // Each hello is 40 bytes, as the peer below writes exactly that many: the unison line has 12
  // characters and 28 zeros fill it up.
  const Case cases[] = {
      {"unison's own server", std::string("Unison 2.52\n") + std::string(28, '\0'), {}},
      {"the client's proof given back", old_hello,
       [](int fd, const std::string& answer) {
         // The client's proof starts at offset 40, after 8 bytes of greeting and 32 of nonce.
         [[maybe_unused]] ssize_t n = write(fd, answer.data() + 40, 32);
       }},
      {"a proof of an earlier session", old_hello,
       [](int fd, const std::string&) {
         // This proof is right for the same hello, but only with the client nonce 20..3f. The
         // client here draws a fresh one, which is what makes the replay fail.
         [[maybe_unused]] ssize_t n = write(fd, kServerProof.data(), 32);
       }},
      {"silence after the greeting", old_hello, [](int, const std::string&) {}},
  };
  for (const Case& c : cases) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd near(pair[0]), far(pair[1]);
    std::thread peer([&] {
      [[maybe_unused]] ssize_t n = write(far.Get(), c.hello.data(), 40);
      // The unison case has an empty function and stops after its hello. far stays open, so the
      // client gets no end of link to help it.
      if (!c.reply) return;
      char answer[72];
      size_t got = 0;
      for (ssize_t r; got < sizeof answer && (r = read(far.Get(), answer + got, 72 - got)) > 0;)
        got += size_t(r);
      c.reply(far.Get(), std::string(answer, got));
    });
    std::string err;
    const auto start = std::chrono::steady_clock::now();
    // A silent peer is given up at the deadline.
    EXPECT_FALSE(ClientHandshake(near.Get(), kKey, *MakeSyncNonce(),
                                 start + std::chrono::milliseconds(300), err))
        << c.what;
    EXPECT_FALSE(err.empty()) << c.what;
    // The reason for a refusal may be shown or logged, so it must not contain the key.
    EXPECT_EQ(err.find(kKey), std::string::npos);
    peer.join();
  }
}

}  // namespace
