// The server frame and the one-shot request, against the stand-in device server.
#include <gtest/gtest.h>

#include <future>

#include "service/session/server_protocol.h"
#include "tests/service/session/session_fixture.h"

using namespace std::chrono_literals;

namespace {

class ServerProtocolTest : public SessionTest {};

// A request header is 70 bytes: length, mark and opcode as 16-bit numbers with the high byte
// first, then the device id in 64 bytes. So 202 becomes 00 CA and 412 becomes 01 9C.
TEST(ServerFrameTest, HeadersArePinnedToTheirBytes) {
  uint8_t out[70];
  EncodeServerMsgHeader({202, 412, 0x1001, "device-0001"}, out);
  EXPECT_EQ(Bytes(out, out + 70), Cat({{0x00, 0xCA, 0x01, 0x9C, 0x10, 0x01}, Field("device-0001", 64)}));

  // An id of 64 characters or more keeps a terminator.
  EncodeServerMsgHeader({70, 412, 0x1006, std::string(80, 'x')}, out);
  EXPECT_EQ(Bytes(out + 6, out + 70), Cat({Bytes(63, 'x'), {0}}));

  // A reply header has no device id; the result code follows the opcode directly, here 10 04 for
  // 4100.
  const uint8_t reply[8] = {0x00, 0x08, 0x01, 0x9C, 0x10, 0x01, 0x10, 0x04};
  ServerReplyHeader header = DecodeServerReplyHeader(reply);
  EXPECT_EQ(header.length, 8);
  EXPECT_EQ(header.mark, 412);
  EXPECT_EQ(header.opcode, 0x1001);
  EXPECT_EQ(header.result, 4100);
}

// The return value tells whether a whole reply arrived, not whether the server agreed: result 4117
// still returns 0, and the code has to be read from reply.header.result. Silence, a length below 8
// and a refused connection all return -1.
TEST_F(ServerProtocolTest, OneShotRequestReadsWhatTheServerAnswers) {
  struct Case {
    const char* what;
    FakeDeviceServer::Knobs knobs;
    bool refuse;
    int rc;
    uint16_t result;
    Bytes body;
  };
  // The silent server is given up after 300 ms instead of the fixture's 5 s.
  g_ServiceTimes.server_recv = 300ms;
  const Case cases[] = {
      {"exactly 8 bytes: success without body", {}, false, 0, 0, {}},
      {"result code passed on", {.result = 4117}, false, 0, 4117, {}},
      {"body read whole", {.extra_body = {1, 2, 3, 4, 5}}, false, 0, 0, {1, 2, 3, 4, 5}},
      {"length below 8", {.short_reply = true}, false, -1, 0, {}},
      {"server silent", {.silent = true}, false, -1, 0, {}},
      {"connection refused", {}, true, -1, 0, {}},
  };
  const Bytes body = {0xAA, 0xBB, 0xCC};
  for (const Case& c : cases) {
    FakeDeviceServer server;
    server.SetKnobs(c.knobs);
    server.Refuse(c.refuse);
    ServerMsgHeader header{0, 412, 0x4001, "device-0001"};  // the length comes from the body
    ServerReply reply;
    reply.header.result = 0;
    EXPECT_EQ(OS_SendRequest(header, "127.0.0.1", server.Port(), body, reply), c.rc) << c.what;
    if (c.rc == 0) {
      EXPECT_EQ(reply.header.result, c.result) << c.what;
      EXPECT_EQ(reply.body, c.body) << c.what;
    }
    // The request goes out whole before the reply is judged, so even the silent and the
    // short-reply servers hold exactly one.
    if (!c.refuse) {
      auto requests = server.Requests();
      ASSERT_EQ(requests.size(), 1u) << c.what;
      // The length byte 73 is the 70-byte header plus the 3 bytes of body, although the header was
      // passed in with length 0.
      EXPECT_EQ(requests[0].raw, Cat({{0x00, 73, 0x01, 0x9C, 0x40, 0x01}, Field("device-0001", 64),
                                      body}))
          << c.what;
    }
  }
  EXPECT_NE(Log().find("CommLib OS_SockRecv"), std::string::npos) << Log();
  EXPECT_NE(Log().find("recv error, code"), std::string::npos);
}

TEST_F(ServerProtocolTest, ResolvedAddressFormSendsTheSame) {
  FakeDeviceServer server("127.0.0.2");
  auto address = getConnAddr("127.0.0.2", server.Port());
  ASSERT_TRUE(address);
  // sin_port is kept in network byte order, so it is converted before the comparison.
  EXPECT_EQ(ntohs(address->sin_port), server.Port());
  ServerReply reply;
  // MakeServerMsgHeader takes no device id; the one expected below is the id the fixture set with
  // SetDeviceId. With an empty body the length is the bare 70 bytes.
  EXPECT_EQ(SendServerRequest(MakeServerMsgHeader(0x1006, 0), *address, {}, reply), 0);
  ASSERT_EQ(server.Count(0x1006), 1u);
  EXPECT_EQ(server.Requests()[0].raw, Cat({{0x00, 70, 0x01, 0x9C, 0x10, 0x06}, Field("device-0001", 64)}));
}

TEST_F(ServerProtocolTest, NothingIsSentToAnUnusableAddress) {
  FakeDeviceServer server;
  ServerReply reply;
  EXPECT_FALSE(getConnAddr("", 15000));
  EXPECT_EQ(OS_SendRequest(MakeServerMsgHeader(0x1001, 0), "", server.Port(), {}, reply), -1);
  EXPECT_EQ(OS_SendRequest(MakeServerMsgHeader(0x1001, 0), "127.0.0.1", 65535, {}, reply), -1);
  EXPECT_EQ(server.Probes(), 0);
  EXPECT_TRUE(server.Requests().empty());
}

// A server that never completes the connect must not hold the caller (the heartbeat, or the
// local event loop serving the GUI) beyond the connect time-out.
TEST_F(ServerProtocolTest, ConnectToABlackholedServerTimesOut) {
  FakeDeviceServer server;
  server.Plug(24h);
  g_ServiceTimes.server_connect = 300ms;
  auto result = std::async(std::launch::async, [&] {
    ServerReply reply;
    return OS_SendRequest(MakeServerMsgHeader(0x1001, 0), "127.0.0.1", server.Port(), {}, reply);
  });
  // Without a limit the kernel gives up only after its SYN retries, about two minutes.
  ASSERT_EQ(result.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(result.get(), -1);
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
