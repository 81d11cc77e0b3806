// The session requests as the device server sees them: every byte of their bodies, their
// results and what they send when something is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <random>

#include "service/state/globals.h"
#include "service/session/session.h"
#include "tests/service/session/session_fixture.h"

using namespace std::chrono_literals;

namespace {

// Both texts are shorter than 31 characters, so the 32-byte fields hold them whole; the cut is
// tested separately with a longer account.
const std::string kAccount = "user@example.com";
const std::string kPassword = "$1$pomtek$6Hqv2G1nPZ1OuAp0";

// Builds the expected 70-byte request header by hand rather than with EncodeServerMsgHeader, so
// that an error in the encoder cannot hide in the expectation. length counts the header and the
// body together.
Bytes Header(uint16_t length, uint16_t opcode, const std::string& id = "device-0001") {
  return Cat({{static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0x01, 0x9C,
               static_cast<uint8_t>(opcode >> 8), static_cast<uint8_t>(opcode)},
              Field(id, 64)});
}

// The buffer starts zeroed and its last byte is never offered to gethostname, so the text is
// terminated even when the name is cut.
std::string HostName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

class SessionRequestsTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    StoreAccount(kAccount, kPassword);
    server_ = std::make_unique<FakeDeviceServer>();
    // Has to follow the base SetUp, which clears the current server.
    SetCurrentServer({"127.0.0.1", server_->Port()});
  }

  // A stand-in for the web host: port 15000 on an address of the loopback range that other
  // tests are unlikely to use at the same time.
  std::unique_ptr<FakeDeviceServer> WebHost() {
    std::mt19937 random(std::random_device{}());
    // The second part of the address lies between 3 and 252, which keeps clear of the 127.0.0.x
    // hosts used by the other tests. A constructor that throws leads to another address, up to
    // five in all.
    for (int attempt = 0; attempt < 5; ++attempt) {
      std::string address = "127." + std::to_string(random() % 250 + 3) + "." +
                            std::to_string(random() % 250 + 1) + "." +
                            std::to_string(random() % 250 + 2);
      try {
        auto host = std::make_unique<FakeDeviceServer>(address, kWebHostPort);
        Sql("update vd_conf set webhost = '" + address + "';");
        return host;
      } catch (const std::exception&) {
      }
    }
    return nullptr;
  }

  std::unique_ptr<FakeDeviceServer> server_;
};

// The lengths follow from the fields: the log-on is 70 + 32 + 32 + 4 + 32 + 32 = 202 bytes, the
// log-out 70 + 32 + 32 = 134.
TEST_F(SessionRequestsTest, LogOnAndLogOutCarryTheStoredAccount) {
  EXPECT_EQ(LogOn("127.0.0.1", server_->Port()), 0);
  EXPECT_EQ(LogOut("127.0.0.1", server_->Port()), 0);
  auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(FirstDifference(requests[0].raw,
                            Cat({Header(202, 0x1001), Field(kAccount, 32), Field(kPassword, 32),
                                 {0x00, 0x02, 0x00, 0x00}, Field(g_OsName, 32),
                                 Field("02-FC-00-00-00-01", 32)})),
            "same");
  EXPECT_EQ(FirstDifference(requests[1].raw,
                            Cat({Header(134, 0x1002), Field(kAccount, 32), Field(kPassword, 32)})),
            "same");
}

// The body is 8 + 4 + 4 + 2 + 2 + 32 + 32 + 64 + 64 = 212 bytes, which gives the length 282 with
// the header. The host name is cut to 63 characters so that its 64-byte field keeps a terminator.
TEST_F(SessionRequestsTest, SetSVInfoReportsThisPcsAddresses) {
  EXPECT_EQ(SetSVInfo(), 0);
  auto requests = server_->Requests(0x1004);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(FirstDifference(
                requests[0].raw,
                Cat({Header(282, 0x1004), Zeros(8),
                     {192, 0, 2, 2},      // local IP
                     {0xF0, 0xB2, 0, 0},  // UPnP port 61618, reserved
                     {0x3A, 0x9A},        // local port 15002
                     {0x00, 0x02},        // device type, network order
                     Field(kAccount, 32), Zeros(32), Field(HostName().substr(0, 63), 64), Zeros(64)})),
            "same");
}

// The device type 2 is sent as 02 00 here but as 00 02 in the server information, so the two
// requests cannot share one way of encoding it. The length 232 is 70 + 2 + 32 + 64 + 64.
TEST_F(SessionRequestsTest, PowerOnGoesToTheWebHostWithTheDeviceTypeLittleEndian) {
  auto web = WebHost();
  if (!web) GTEST_SKIP() << "no loopback address with port 15000 free";
  SetPowerOnInfo();
  auto requests = web->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(FirstDifference(requests[0].raw,
                            Cat({Header(232, 0x100F),
                                 {0x02, 0x00},  // device type, little-endian
                                 Field(kAccount, 32), Field("02-FC-00-00-00-01", 64),
                                 Field(HostName().substr(0, 63), 64)})),
            "same");
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(SessionRequestsTest, PowerOnWithoutWebHostSendsNothing) {
  SetPowerOnInfo();
  EXPECT_TRUE(server_->Requests().empty());
  // This is a debug line, so it is in the file only because the fixture lowers the log threshold
  // to kLogDebug.
  EXPECT_NE(Log().find("[DEBUG] no web host set"), std::string::npos) << Log();
}

// A 32-character account fills the server-information field without a terminator; every
// other request keeps a terminator and so 31 characters.
TEST_F(SessionRequestsTest, AThirtyTwoCharacterAccountIsCutExceptInServerInformation) {
  const std::string account(32, 'a');
  StoreAccount(account, kPassword);
  auto web = WebHost();
  LogOn("127.0.0.1", server_->Port());
  LogOut("127.0.0.1", server_->Port());
  SetSVInfo();
  SetPowerOnInfo();
  // Inside this test the struct hides the Field() helper, which is why the expected bytes are put
  // together with Bytes and Cat.
  struct Field {
    uint16_t opcode;
    size_t offset;  // into the body
    Bytes expected;
  };
  // Offset 20 in 0x1004 is what precedes the account there: 8 zero bytes, 4 of IP address, 4 for
  // the UPnP port and its reserved bytes, 2 of local port and 2 of device type. In 0x100F only the
  // 2-byte device type comes first.
  const Field fields[] = {
      {0x1001, 0, Cat({Bytes(31, 'a'), {0}})},
      {0x1002, 0, Cat({Bytes(31, 'a'), {0}})},
      {0x1004, 20, Cat({Bytes(32, 'a'), Zeros(1)})},  // the reserved byte behind is 0
      {0x100F, 2, Cat({Bytes(31, 'a'), {0}})},
  };
  for (const Field& f : fields) {
    // Without a free web host address no power-on request could arrive; only this row is dropped,
    // and the other three still count.
    if (f.opcode == 0x100F && !web) continue;
    auto requests = (f.opcode == 0x100F ? *web : *server_).Requests(f.opcode);
    ASSERT_EQ(requests.size(), 1u) << std::hex << f.opcode;
    const Bytes& body = requests[0].body;
    EXPECT_EQ(Bytes(body.begin() + f.offset, body.begin() + f.offset + f.expected.size()),
              f.expected)
        << std::hex << f.opcode;
  }
}

// A code from the server is returned as it came. When the server cannot be reached, LogOn and
// SetSVInfo return 4122 of their own, while LogOut returns -1.
TEST_F(SessionRequestsTest, ResultsAndFailures) {
  // The log-on has a result of its own, 4100, and the other requests answer 4096, so a mix-up
  // between the two would show.
  server_->SetKnobs({.logon_result = 4100, .result = 4096});
  EXPECT_EQ(LogOn("127.0.0.1", server_->Port()), 4100);
  EXPECT_EQ(LogOut("127.0.0.1", server_->Port()), 4096);
  EXPECT_EQ(SetSVInfo(), 4096);

  server_->Refuse(true);
  EXPECT_EQ(LogOn("127.0.0.1", server_->Port()), 4122);
  EXPECT_EQ(LogOut("127.0.0.1", server_->Port()), -1);
  EXPECT_EQ(SetSVInfo(), 4122);
  // One line each from LogOn and SetSVInfo; the failed LogOut between them adds none.
  EXPECT_EQ(CountLog("connect net work error."), 2) << Log();
  EXPECT_EQ(CountLog("[CommLib LogOn"), 1);
  EXPECT_EQ(CountLog("[CommLib SetSVInfo"), 1);
}

// Half an account counts as none: a name without a password, or the reverse, gives 4127 just as
// two empty fields do, and nothing is sent.
TEST_F(SessionRequestsTest, NoStoredAccountSendsNoLogOnOrLogOut) {
  const std::pair<const char*, const char*> accounts[] = {{"", ""}, {"user", ""}, {"", "pw"}};
  for (auto [account, password] : accounts) {
    StoreAccount(account, password);
    EXPECT_EQ(LogOn("127.0.0.1", server_->Port()), 4127) << account << "/" << password;
    EXPECT_EQ(LogOut("127.0.0.1", server_->Port()), 4127);
  }
  EXPECT_TRUE(server_->Requests().empty());
  EXPECT_EQ(CountLog("[USER LogOn"), 3);
  // Six calls fail but only three lines appear, because LogOut returns 4127 without logging this
  // text.
  EXPECT_EQ(CountLog("user name or passworld is empty."), 3);
}

// An id is taken only from a complete reply with result 0; otherwise the text is empty. An id of
// 70 characters is cut to 63.
TEST_F(SessionRequestsTest, NewDeviceIdComesFromTheReplysBody) {
  struct Case {
    FakeDeviceServer::Knobs knobs;
    std::string id;
  };
  const Case cases[] = {
      {{.new_uuid = "4f3c-uuid"}, "4f3c-uuid"},
      {{.new_uuid = std::string(70, 'u')}, std::string(63, 'u')},
      {{.result = 4096, .new_uuid = "4f3c-uuid"}, ""},  // refused
      {{}, ""},                                         // no body
      {{.new_uuid = "4f3c-uuid", .short_reply = true}, ""},
  };
  for (const Case& c : cases) {
    server_->SetKnobs(c.knobs);
    EXPECT_EQ(ReqNewUuid(), c.id) << c.knobs.new_uuid;
  }
  auto requests = server_->Requests(0x1006);
  // Every call reached the server, including those whose reply was of no use, so the number of
  // requests equals the number of rows.
  ASSERT_EQ(requests.size(), std::size(cases));
  // The request has no body, so its 70 bytes are the header alone, with the device id still in
  // use.
  EXPECT_EQ(requests[0].raw, Header(70, 0x1006));
}

}  // namespace
