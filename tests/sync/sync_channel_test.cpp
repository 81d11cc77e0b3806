// The sync pair's channel: what each side sends to a peer with and without the key (read from
// the bytes on a wire between them), the bytes it carries, and the server's limit on guesses.
#include "sync/sync_channel.h"

#include <gnutls/gnutls.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "common/file_util.h"
#include "common/unique_fd.h"
#include "tests/sync/tls_records.h"
#include "tests/sync/tls_wire.h"

namespace {

using namespace std::chrono_literals;
const std::string kKey = "$1$pomtek$abcdefghijklmnopqrstuv";
const std::string kGuess = "$1$pomtek$sunshine1sunshine1sunsh";

bool Handshake(std::unique_ptr<SyncChannel> channel, std::string& err) {
  return channel && CompleteHandshake(*channel, std::chrono::steady_clock::now() + 30s, err);
}

// A TLS server that speaks no SRP (anonymous Diffie-Hellman): a squatter with a TLS library.
void PlainTlsServer(UniqueFd fd) {
  gnutls_anon_server_credentials_t credentials;
  gnutls_anon_allocate_server_credentials(&credentials);
  gnutls_session_t session;
  gnutls_init(&session, GNUTLS_SERVER);
  gnutls_priority_set_direct(session, "NORMAL:+ANON-ECDH:+ANON-DH", nullptr);
  gnutls_credentials_set(session, GNUTLS_CRD_ANON, credentials);
  gnutls_transport_set_int(session, fd.Get());
  int rc;
  do rc = gnutls_handshake(session);
  while (rc < 0 && !gnutls_error_is_fatal(rc));
  gnutls_deinit(session);
  gnutls_anon_free_server_credentials(credentials);
}

std::string Joined(const std::vector<std::string>& records) {
  std::string text;
  for (const std::string& r : records) text += (text.empty() ? "" : " ") + r;
  return text;
}

TEST(SyncChannelTest, OnlyThePairsKeyMakesAChannelAndNoPeerWithoutItGetsAProof) {
  struct Case {
    const char* what;
    std::function<bool(UniqueFd)> server;
    std::string client_key;
    bool through;
    std::string client_sent, server_sent;  // the records on the wire
  };
  auto srp_server = [](const std::string& key) {
    return [key](UniqueFd fd) {
      std::unique_ptr<SyncServerKey> server_key = SyncServerKey::Make(key);
      std::string err;
      return Handshake(SyncChannel::Server(std::move(fd), *server_key), err);
    };
  };
  const std::string server_hello = "server_hello server_key_exchange server_hello_done";
  const Case cases[] = {
      {"the pair", srp_server(kKey), kKey, true,
       "client_hello client_key_exchange change_cipher_spec encrypted_handshake",
       server_hello + " change_cipher_spec encrypted_handshake"},
      // The server's SRP values (salt and B) prove nothing; its own Finished never comes.
      {"a client with another key", srp_server(kKey), kGuess, false,
       "client_hello client_key_exchange change_cipher_spec encrypted_handshake",
       server_hello},
      // A squatter that speaks SRP with a verifier of its own guess: the client's Finished
      // tells it only that this one guess was wrong; it gets no unison byte.
      {"a squatter speaking SRP with a guess", srp_server(kGuess), kKey, false,
       "client_hello client_key_exchange change_cipher_spec encrypted_handshake",
       server_hello},
      // A TLS server without SRP gets nothing past the greeting.
      {"a squatter speaking TLS without SRP",
       [](UniqueFd fd) {
         PlainTlsServer(std::move(fd));
         return false;
       },
       kKey, false, "client_hello", ""},
  };
  for (const Case& c : cases) {
    Wire wire;
    bool server_through = false;
    std::thread server([&, fd = wire.Server()]() mutable { server_through = c.server(std::move(fd)); });
    std::unique_ptr<SyncClientKey> client_key = SyncClientKey::Make(c.client_key);
    std::string err;
    const bool through = Handshake(SyncChannel::Client(wire.Client(), *client_key), err);
    server.join();
    EXPECT_EQ(through, c.through) << c.what << ": " << err;
    EXPECT_EQ(server_through, c.through) << c.what;
    if (!c.through) {
      EXPECT_FALSE(err.empty()) << c.what;
    }
    const auto [to_server, to_client] = wire.Sent();
    EXPECT_EQ(Joined(TlsRecords(to_server)), c.client_sent) << c.what;
    EXPECT_EQ(Joined(TlsRecords(to_client)), c.server_sent) << c.what;
    for (const std::string& sent : {to_server, to_client})
      EXPECT_EQ(sent.find(kKey), std::string::npos) << c.what;
  }
}

// Both directions at once, more than the socket buffers hold, each end closing its sending
// side in turn: all arrives, only encrypted records are on the wire, and each end sees the
// channel closed properly.
TEST(SyncChannelTest, CarriesBothWaysUntilBothEndsClosed) {
  Wire wire;
  std::unique_ptr<SyncServerKey> server_key = SyncServerKey::Make(kKey);
  std::unique_ptr<SyncClientKey> client_key = SyncClientKey::Make(kKey);
  std::unique_ptr<SyncChannel> ends[2] = {SyncChannel::Client(wire.Client(), *client_key),
                                          SyncChannel::Server(wire.Server(), *server_key)};
  std::string sends[2], got[2];
  for (int i = 0; i < (3 << 18); ++i) sends[0] += "up" + std::to_string(i % 97);
  for (int i = 0; i < (2 << 18); ++i) sends[1] += "down" + std::to_string(i % 89);
  bool clean[2] = {false, false};
  auto run = [&](int i) {
    std::string err;
    ASSERT_TRUE(CompleteHandshake(*ends[i], std::chrono::steady_clock::now() + 30s, err)) << err;
    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    std::thread writer([&] {
      WriteAll(in[1], sends[i].data(), sends[i].size());
      close(in[1]);
    });
    std::thread reader([&] {
      char buffer[65536];
      for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        got[i].append(buffer, static_cast<size_t>(n));
      close(out[0]);
    });
    clean[i] = ends[i]->Pump(in[0], out[1]);  // closes out[1]
    close(in[0]);
    writer.join();
    reader.join();
    ends[i].reset();
  };
  std::thread server(run, 1);
  run(0);
  server.join();
  EXPECT_TRUE(got[1] == sends[0]) << got[1].size() << " of " << sends[0].size();
  EXPECT_TRUE(got[0] == sends[1]) << got[0].size() << " of " << sends[1].size();
  EXPECT_TRUE(clean[0]);
  EXPECT_TRUE(clean[1]);
  const auto [to_server, to_client] = wire.Sent();
  for (const std::string& sent : {to_server, to_client}) {
    const std::vector<std::string> records = TlsRecords(sent);
    ASSERT_GT(records.size(), 10u);
    EXPECT_EQ(records.back(), "alert");  // the end of the channel
    EXPECT_EQ(sent.find("up12up13up14"), std::string::npos);
    EXPECT_EQ(sent.find("down12down13"), std::string::npos);
  }
}

TEST(SyncChannelTest, GuessesArePausedAfterFiveFailuresInAMinute) {
  using Clock = GuessLimit::Clock;
  const Clock::time_point t0 = Clock::now();
  struct Step {
    int at_s;
    bool fail;        // a failed handshake at this time, or only a look
    bool closes;      // Failed() says it closes the server now
    bool open_after;  // Open() at this time afterwards
  };
  const Step steps[] = {
      {0, true, false, true},   {10, true, false, true},  {20, true, false, true},
      {30, true, false, true},
      // The fifth within a minute: closed for a minute, and more failures change nothing.
      {40, true, true, false},  {41, true, false, false}, {99, false, false, false},
      {100, false, false, true},
      // Counting starts again: four old failures are forgotten.
      {101, true, false, true}, {150, true, false, true}, {170, true, false, true},
      {175, true, false, true},
      // Failures spread over more than a minute never close it.
      {162 + 60, true, false, true},
  };
  GuessLimit limit(5, std::chrono::seconds(60), std::chrono::seconds(60));
  for (const Step& s : steps) {
    const Clock::time_point now = t0 + std::chrono::seconds(s.at_s);
    if (s.fail) {
      EXPECT_EQ(limit.Failed(now), s.closes) << s.at_s;
    }
    EXPECT_EQ(limit.Open(now), s.open_after) << s.at_s;
  }
}

}  // namespace
