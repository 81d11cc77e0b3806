// The phone's device requests on a local server, with the stand-in phone, the stand-in GUI
// listener, a fake power layer and fixed disk figures.
#include <gtest/gtest.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "service/device/device_requests.h"
#include "service/device/peer_login.h"
#include "service/state/globals.h"
#include "service/session/session.h"
#include "service/transport/dispatcher.h"
#include "tests/support/local_server_thread.h"
#include "tests/service/session/session_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_gui_listener.h"
#include "tests/support/install_tree.h"
#include "tests/support/phone_client.h"

using namespace std::chrono_literals;

namespace {

const std::string kAccount = "user@example.com";
const std::string kPassword = "5f933566e6a228758725650790720349";

// Stands in for the power layer: it counts the calls and notes how many log-outs the device server
// had received by then, which lets a test prove the order of the two. The fields are atomic
// because the handlers may run on the local server's thread while the test reads them.
class FakePower : public PowerControl {
 public:
  explicit FakePower(const FakeDeviceServer& server) : server_(server) {}
  bool Hibernate() override {
    logouts_before_ = static_cast<int>(server_.Count(0x1002));
    ++calls_;
    return succeed_;
  }
  int Calls() const { return calls_; }
  int LogOutsBefore() const { return logouts_before_; }
  void Fail() { succeed_ = false; }

 private:
  const FakeDeviceServer& server_;
  std::atomic<int> calls_{0};
  // Stays at -1 until Hibernate is called, so "never called" differs from "called before any
  // log-out".
  std::atomic<int> logouts_before_{-1};
  std::atomic<bool> succeed_{true};
};

// Every SetUp calls this, but the handlers are registered once per process.
void RegisterDeviceHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    OS_RegFunction(ReqDeviceHeartBeat, 0x8888);
    OS_RegFunction(ReqShutDownSystem, 0x0009);
    OS_RegFunction(ReqDeviceLogin, 0x0008);
    OS_RegFunction(ReqDeviceLogin_New, 0x0007);
    OS_RegFunction(ReqDiskInfo, 0x1014);
    OS_RegFunction(ReqCamInfo, 0x1016);
  });
}

class DeviceRequestsTest : public SessionTest {
 protected:
  // The local server starts last, so the account, power layer, disk figures, timeouts and handlers
  // are all in place before a phone can connect.
  void SetUp() override {
    SessionTest::SetUp();
    StoreAccount(kAccount, kPassword);
    SetCurrentServer({"127.0.0.1", server_.Port()});
    power_ = std::make_shared<FakePower>(server_);
    SetPowerControl(power_);
    // The figures are in bytes, 100 and 25 times 2^30; the disk reply is expected to carry them as
    // 100.0 and 25.0.
    SetDiskTotalsSource([] { return DiskTotals{100.0f * (1 << 30), 25.0f * (1 << 30)}; });
    // Short times keep the tests quick; gui_recv bounds how long a login waits for a GUI that
    // stays silent.
    g_ServiceTimes.hibernate_delay = 50ms;
    g_ServiceTimes.gui_recv = 500ms;
    RegisterDeviceHandlers();

    local_ = std::make_unique<LocalServerThread>();
    port_ = local_->Port();
  }

  // The server goes first, so no request can be served while the power layer and the disk source
  // are being taken away.
  void TearDown() override {
    local_.reset();
    SetPowerControl(nullptr);
    SetDiskTotalsSource({});
    SessionTest::TearDown();
  }

  // Tests switch listeners while the server is running, so they rely on the port being read from
  // the table again for a later login.
  void UseGui(const FakeGuiListener& gui) {
    Sql("update vd_conf set guiport = " + std::to_string(gui.Port()) + ";");
  }

  // True when the phone gets no answer to the request: a heartbeat sent behind it is answered
  // first (frames of one link are served in order).
  static bool Unanswered(PhoneClient& phone, uint16_t opcode, const Bytes& body) {
    // If the request is answered, its reply with id 41 arrives first and the result is false. The
    // heartbeat carries a byte because one without a body gets no reply. After a false result the
    // heartbeat's reply may still be unread, so the callers ask nothing more on that connection.
    phone.Send(opcode, 41, body);
    auto next = phone.Ask(0x8888, 42, {1});
    return next && ReadBe16(*next, 2) == 0x8888 && ReadBe32(*next, 4) == 42;
  }

  // Declared before power_, which keeps a reference to it, so it is destroyed later.
  FakeDeviceServer server_;
  std::shared_ptr<FakePower> power_;
  std::unique_ptr<LocalServerThread> local_;
  int port_ = 0;
};

TEST_F(DeviceRequestsTest, ThePcsOwnAccountIsAllowedWithoutAskingTheGui) {
  // This GUI would refuse, so a successful login can only come from the comparison with the stored
  // account.
  FakeGuiListener gui(FakeGuiListener::Mode::kRefuse);
  UseGui(gui);
  struct Case {
    uint16_t opcode;
    Bytes reply;
  };
  // The login replies carry id 0 although the request was sent with id 9. The old form has 12
  // bytes; the new one has 44, a 10-byte start with the result at offset 8, then 34 zeros.
  const Case cases[] = {
      {8, {0, 12, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0}},
      {7, Cat({{0, 44, 0, 7, 0, 0, 0, 0, 0, 0}, Zeros(34)})},
  };
  for (const Case& c : cases) {
    PhoneClient phone(port_);
    auto reply = phone.Ask(c.opcode, 9, PhoneClient::LoginInfo(kAccount, kPassword));
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, c.reply);
    EXPECT_FALSE(Unanswered(phone, 0x1016, {}));  // served after the login
  }
  EXPECT_TRUE(gui.Pushes().empty());
}

TEST_F(DeviceRequestsTest, AnotherAccountIsForTheGuiToDecide) {
  using Mode = FakeGuiListener::Mode;
  struct Case {
    const char* what;
    Mode mode;
    uint32_t answer;
    uint16_t opcode;
    uint16_t result;
  };
  // Only answer 0 from the GUI lets the phone in. The old form reports that as 0 and the new form
  // as 2, while the PC's own account gets 0 in both. Every other outcome, including silence and a
  // reply with the wrong opcode, gives 1.
  const Case cases[] = {
      {"allowed", Mode::kAllow, 0, 8, 0},
      {"allowed, new form", Mode::kAllow, 0, 7, 2},
      {"refused", Mode::kRefuse, 0, 8, 1},
      {"refused, new form", Mode::kRefuse, 0, 7, 1},
      {"wrong opcode", Mode::kWrongOpcode, 0, 8, 1},
      {"GUI silent", Mode::kSilent, 0, 8, 1},
      {"GUI absent", Mode::kAbsent, 0, 7, 1},
      {"answer 2 is no allow", Mode::kAnswer, 2, 8, 1},
      {"answer 7 is no allow", Mode::kAnswer, 7, 7, 1},
  };
  const Bytes info = PhoneClient::LoginInfo("other@example.com", "other-password", "Pixel 7");
  for (const Case& c : cases) {
    FakeGuiListener gui(c.mode, c.answer);
    UseGui(gui);
    PhoneClient phone(port_);
    auto reply = phone.Ask(c.opcode, 0, info);
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(ReadBe16(*reply, 2), c.opcode) << c.what;
    EXPECT_EQ(ReadBe16(*reply, 8), c.result) << c.what;
    bool accepted = c.result == 0 || c.result == 2;
    // The result code alone is not enough: the gate for later requests must agree with it.
    EXPECT_EQ(Unanswered(phone, 0x1016, {}), !accepted) << c.what;

    auto pushes = gui.Pushes();
    if (c.mode == Mode::kAbsent) {
      EXPECT_TRUE(pushes.empty());
      continue;
    }
    ASSERT_EQ(pushes.size(), 1u) << c.what;
    // The length 0x0108 is 264, an 8-byte header and the 256-byte login record, and the opcode is
    // 0x500D. Bytes 4 to 7 hold the question's id and are left out of the comparison.
    EXPECT_EQ(Bytes(pushes[0].begin(), pushes[0].begin() + 4), Bytes({0x01, 0x08, 0x50, 0x0D}));
    EXPECT_EQ(Bytes(pushes[0].begin() + 8, pushes[0].end()), info) << c.what;
  }
}

// The GUI queues a question once per id: phones asking one after another, within the same
// second, are asked about under ids of their own.
TEST_F(DeviceRequestsTest, EveryQuestionToTheGuiHasItsOwnId) {
  FakeGuiListener gui(FakeGuiListener::Mode::kAllow);
  UseGui(gui);
  for (const char* account : {"a@example.com", "b@example.com", "c@example.com"}) {
    PhoneClient phone(port_);
    EXPECT_EQ(phone.Login(8, account, "other-password"), 0) << account;
  }
  std::set<uint32_t> ids;
  for (const auto& push : gui.Pushes()) ids.insert(ReadBe32(push, 4));
  // A set drops repeats, so three entries mean that all three phones were asked about and no two
  // shared an id.
  EXPECT_EQ(ids.size(), 3u);
}

TEST_F(DeviceRequestsTest, AnEmptyStoredAccountAlwaysAsksTheGui) {
  // With no stored account, an empty name and password would equal the stored values; that must
  // not count as the PC's own account.
  Sql("delete from vd_user;");
  FakeGuiListener gui(FakeGuiListener::Mode::kRefuse);
  UseGui(gui);
  PhoneClient phone(port_);
  EXPECT_EQ(phone.Login(8, "", ""), 1);
  EXPECT_EQ(gui.Pushes().size(), 1u);
}

TEST_F(DeviceRequestsTest, ALoginBodyShorterThanTheRecordIsNoBody) {
  FakeGuiListener gui(FakeGuiListener::Mode::kAllow);
  UseGui(gui);
  PhoneClient phone(port_);
  Bytes info = PhoneClient::LoginInfo(kAccount, kPassword);
  // The record has 256 bytes, so 255 is one short. The credentials are the right ones and the GUI
  // would allow, so only the length check can keep these logins from succeeding.
  for (size_t size : {size_t{255}, size_t{64}, size_t{0}}) {
    EXPECT_TRUE(Unanswered(phone, 8, Bytes(info.begin(), info.begin() + size))) << size;
    EXPECT_TRUE(Unanswered(phone, 7, Bytes(info.begin(), info.begin() + size))) << size;
  }
  EXPECT_TRUE(Unanswered(phone, 0x1016, {}));  // still not logged in
  EXPECT_TRUE(gui.Pushes().empty());
}

TEST_F(DeviceRequestsTest, GatedRequestsWaitForTheLoginOfTheirOwnConnection) {
  PhoneClient phone(port_);
  EXPECT_TRUE(Unanswered(phone, 0x0009, {1}));
  EXPECT_TRUE(Unanswered(phone, 0x1014, {}));
  EXPECT_TRUE(Unanswered(phone, 0x1016, {}));
  EXPECT_EQ(power_->Calls(), 0);
  EXPECT_TRUE(server_.Requests().empty());  // no log-out either
  // The refusal is silent towards the phone and shows only in the log.
  EXPECT_NE(Log().find("request 0x0009 without device login refused."), std::string::npos);

  ASSERT_EQ(phone.Login(8, kAccount, kPassword), 0);
  auto disk = phone.DiskInfo(77);
  ASSERT_TRUE(disk);
  auto camera = phone.Ask(0x1016, 78, {});
  ASSERT_TRUE(camera);
  // The length 148 is the 8-byte header plus 140 zeros, and unlike the login replies this one
  // echoes the request's id, 78.
  EXPECT_EQ(*camera, Cat({{0, 148, 0x10, 0x16, 0, 0, 0, 78}, Zeros(140)}));

  // Hibernation: log-out first, then the power layer; no reply.
  EXPECT_TRUE(Unanswered(phone, 0x0009, {1}));
  // Reading the counter here is not a race: the heartbeat behind the request was answered, so the
  // handler had already finished.
  EXPECT_EQ(power_->Calls(), 1);
  // The count was taken inside Hibernate, so 1 means the log-out had reached the server before the
  // power layer was called.
  EXPECT_EQ(power_->LogOutsBefore(), 1);

  // Another connection has to log in itself.
  PhoneClient second(port_);
  EXPECT_TRUE(Unanswered(second, 0x1016, {}));

  // A refused login on a logged-in connection closes the gate again.
  FakeGuiListener gui(FakeGuiListener::Mode::kRefuse);
  UseGui(gui);
  EXPECT_EQ(phone.Login(8, "someone@else", "x"), 1);
  EXPECT_TRUE(Unanswered(phone, 0x1016, {}));
}

TEST_F(DeviceRequestsTest, HeartBeatEchoesItsIdAndMarksThePhoneAsHeard) {
  PhoneClient phone(port_);
  EXPECT_FALSE(CheckMobileLinked());
  // Without a body there is no reply: the login behind it is answered first.
  phone.Send(0x8888, 1, {});
  EXPECT_EQ(phone.Login(8, kAccount, kPassword), 0);
  // Neither a heartbeat without a body nor a login counts as hearing from the phone.
  EXPECT_EQ(GetLastHBTime(), "");
  EXPECT_FALSE(CheckMobileLinked());

  auto reply = phone.Ask(0x8888, 0xA1B2C3D4, {0x55});
  ASSERT_TRUE(reply);
  // Four different bytes in the id show that it comes back whole and in the same order.
  EXPECT_EQ(*reply, Bytes({0, 12, 0x88, 0x88, 0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0x01, 0x9C}));
  EXPECT_TRUE(CheckMobileLinked());
}

TEST_F(DeviceRequestsTest, DiskInformationIsSentAsBigEndianFloats) {
  PhoneClient phone(port_);
  ASSERT_EQ(phone.Login(7, kAccount, kPassword), 0);
  auto reply = phone.Ask(0x1014, 5, {});
  ASSERT_TRUE(reply);
  // The length 136 is 8 for the header, two 4-byte floats and 120 zeros. 100.0 is 1.5625 times
  // 2^6, which as an IEEE single is 0x42C80000, sent with the highest byte first.
  EXPECT_EQ(*reply, Cat({{0, 136, 0x10, 0x14, 0, 0, 0, 5},
                         {0x42, 0xC8, 0x00, 0x00},  // 100.0
                         {0x41, 0xC8, 0x00, 0x00},  // 25.0
                         Zeros(120)}));
}

// Results of the handlers as the dispatcher sees them, on a relayed link (no login needed)
// and on a direct one that never logged in.
TEST_F(DeviceRequestsTest, HandlerResults) {
  Link relay;
  relay.id = NewLinkId();
  relay.kind = LinkKind::kRelay;
  relay.lan = false;
  // Keeps the default kind and never logs in, so the gated handlers must turn it away.
  Link direct;
  direct.id = NewLinkId();
  const Bytes one = {1};
  const Bytes login = PhoneClient::LoginInfo(kAccount, kPassword);
  const Bytes short_login(login.begin(), login.begin() + 255);
  struct Case {
    const char* what;
    RequestHandler handler;
    uint16_t opcode;
    const Link* link;
    const Bytes* body;
    int result;
    bool replies;
  };
  const Bytes none;
  // Three failure codes are told apart: 274 for a heartbeat without a body, -1 for another missing
  // or short body, and 4100 for a direct link without login. A failing handler leaves the reply
  // empty. The relayed hibernation passes the login check and then fails on its missing body.
  const Case cases[] = {
      {"heartbeat without body", ReqDeviceHeartBeat, 0x8888, &relay, &none, 274, false},
      {"heartbeat", ReqDeviceHeartBeat, 0x8888, &direct, &one, 0, true},
      {"login without body", ReqDeviceLogin, 8, &relay, &none, -1, false},
      {"login body too short", ReqDeviceLogin_New, 7, &relay, &short_login, -1, false},
      {"relayed login", ReqDeviceLogin, 8, &relay, &login, 0, true},
      {"relayed disk information", ReqDiskInfo, 0x1014, &relay, &none, 0, true},
      {"disk information, no login", ReqDiskInfo, 0x1014, &direct, &none, 4100, false},
      {"camera, no login", ReqCamInfo, 0x1016, &direct, &none, 4100, false},
      {"hibernation, no login", ReqShutDownSystem, 9, &direct, &one, 4100, false},
      {"hibernation without body", ReqShutDownSystem, 9, &relay, &none, -1, false},
  };
  for (const Case& c : cases) {
    // The header is length, opcode and id, with the length counting its own 8 bytes: a full login
    // record gives 8 + 256 = 264.
    Request request{{static_cast<uint16_t>(8 + c.body->size()), c.opcode, 3},
                    c.body->empty() ? std::span<const uint8_t>{} : std::span<const uint8_t>(*c.body),
                    *c.link};
    std::vector<uint8_t> reply;
    EXPECT_EQ(c.handler(request, reply), c.result) << c.what;
    EXPECT_EQ(!reply.empty(), c.replies) << c.what;
  }
  // The login served on the relay must not open the gate of another link.
  EXPECT_FALSE(IsLinkLoggedIn(direct));
  // Both hibernation cases in the table fail before the power layer is reached.
  EXPECT_EQ(power_->Calls(), 0);

  // From here the power layer reports failure, which must come back as -1 with no reply, after
  // exactly one attempt.
  power_->Fail();
  Request hibernate{{9, 9, 0}, std::span<const uint8_t>(one), relay};
  std::vector<uint8_t> reply;
  EXPECT_EQ(ReqShutDownSystem(hibernate, reply), -1);
  EXPECT_TRUE(reply.empty());
  EXPECT_EQ(power_->Calls(), 1);
  EXPECT_NE(Log().find("shutdown error."), std::string::npos);
  EXPECT_NE(Log().find("[Intranet tran ReqDeviceLogin_New"), std::string::npos);
}

// Anyone on the PC could listen on the GUI's port while the GUI is not running; an answer
// from a listener of another user must not let a phone in.
TEST_F(DeviceRequestsTest, AGuiPortHeldByAnotherUserIsNotAsked) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // Chosen before the fork, so that the child and the configuration use the same port.
  int port = FreeTcpPort();
  // The local server's thread is already running. A fork copies only the calling thread, so a lock
  // held by another one would stay locked in the child for good.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The groups are given up before the user id, because after setuid the child may no longer
  // change them.
  if (child == 0) {
    // Only raw system calls after fork: listen as "nobody" and allow whoever asks.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0)
      _exit(2);
    char ok = 1;
    if (write(ready[1], &ok, 1) != 1) _exit(3);
    // When the service keeps away, as expected, the child stays blocked here until the parent
    // kills it.
    int conn = accept(fd, nullptr, nullptr);
    uint8_t push[264];
    size_t got = 0;
    // TCP may deliver the 264 bytes in pieces, so reading goes on until the question is complete
    // or the connection ends.
    while (conn >= 0 && got < sizeof push) {
      ssize_t n = read(conn, push + got, sizeof push - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // A well-formed permission: 12 bytes, opcode 0x500D, the question's own id and answer 0. Only
    // the owner of the listening socket gives a reason to refuse.
    uint8_t answer[12] = {0, 12, 0x50, 0x0D, push[4], push[5], push[6], push[7], 0, 0, 0, 0};
    if (conn >= 0 && write(conn, answer, sizeof answer) < 0) _exit(4);
    _exit(0);
  }
  // With the parent's write end closed, a child that exits early makes the read return 0 and fail
  // the check instead of blocking forever.
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  Sql("update vd_conf set guiport = " + std::to_string(port) + ";");
  PhoneClient phone(port_);
  EXPECT_EQ(phone.Login(8, "intruder@example.com", "x"), 1);
  EXPECT_TRUE(Unanswered(phone, 0x1016, {}));
  kill(child, SIGKILL);
  // Collects the killed child so that no zombie is left.
  waitpid(child, nullptr, 0);
}

}  // namespace
