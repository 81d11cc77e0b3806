#include "tests/support/bytes.h"
#include "tests/service/share/share_fixture.h"

#include <filesystem>
#include <future>
#include <mutex>

#include "service/device/device_requests.h"
#include "service/session/session.h"
#include "service/transport/dispatcher.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t kRequestId = 0x01020304;

// The head takes 8 bytes: size at 0, opcode at 2, request id at 4. The frame must hold at least
// those.
Bytes BodyOf(const Bytes& frame) { return Bytes(frame.begin() + 8, frame.end()); }

}  // namespace

Bytes Slots(const std::vector<std::string>& friends) {
  Bytes slots;
  for (const std::string& f : friends) slots = Cat({slots, Field(f, 32)});
  return slots;
}

Bytes ShareBody(uint16_t mode, uint32_t time, const std::string& path,
                const std::string& description, const std::vector<std::string>& friends,
                int count) {
  // A negative count stands for the real number of friends. A test passes its own count to claim
  // more or fewer slots than it sends, such as 5 with two friends.
  uint16_t n = static_cast<uint16_t>(count < 0 ? friends.size() : count);
  return Cat({Be16(mode), Be16(n), Be32(time), Field(path, 256), Field(description, 64), Zeros(100),
              Slots(friends)});
}

Bytes CancelBody(const std::string& path, uint16_t mode, const std::vector<std::string>& friends,
                 int count) {
  uint16_t n = static_cast<uint16_t>(count < 0 ? friends.size() : count);
  return Cat({Field(path, 256), Be16(mode), Be16(n), Zeros(256), Slots(friends)});
}

Bytes ListBody(uint16_t mode, const std::string& key_or_friend) {
  return Cat({Be16(mode), Field(key_or_friend, 102)});
}

Bytes AllSharesBody(uint16_t mode) { return Cat({Be16(mode), Zeros(68)}); }

std::string Field(const Bytes& bytes, size_t offset, size_t width) {
  // The range must lie inside bytes. Text that fills its width has no NUL, so find gives npos and
  // substr keeps all of it.
  std::string text(bytes.begin() + offset, bytes.begin() + offset + width);
  return text.substr(0, text.find('\0'));
}

void ShareTest::SetUp() {
  SessionTest::SetUp();
  // The flag is static, so the handlers are registered for the first test of the process and later
  // tests use the same registration.
  static std::once_flag once;
  std::call_once(once, [] {
    ASSERT_EQ(RegShowFun(), 0);
    ASSERT_EQ(RegShareFun(), 0);
    ASSERT_EQ(OS_RegFunction(ReqDeviceLogin, 0x0008), 0);
    ASSERT_EQ(OS_RegFunction(ReqDeviceHeartBeat, 0x8888), 0);
  });
  StoreAccount(kShareAccount, kSharePassword);
  SetCurrentServer({server_.Address(), server_.Port()});
  std::filesystem::create_directories(dir_ / "shared/sub");
  std::filesystem::create_directories(dir_ / "outside");
  shared_ = dir_ / "shared";
  outside_ = dir_ / "outside";
  Sql("insert into vd_share (path) values ('" + shared_ + "');");

  // The thread comes first, because the GUI client and the phones need the port it reports.
  local_ = std::make_unique<LocalServerThread>();
  port_ = local_->Port();
  gui_ = std::make_unique<GuiClient>(port_);
}

void ShareTest::TearDown() {
  local_.reset();
  SessionTest::TearDown();
}

void ShareTest::AddRow(const std::string& path, const std::string& mode, const std::string& to,
                       const std::string& key, const std::string& from, const std::string& start,
                       const std::string& time, const std::string& description) {
  // The values follow the column order of the table, not the order of the parameters: time and
  // description come before the receiver, and the sender is last.
  Sql("insert into vd_share_file values ('" + path + "','" + mode + "','" + time + "','" +
      description + "','" + to + "','" + key + "','" + start + "','" + from + "');");
}

int ShareTest::Rows(const std::string& where) {
  return std::stoi(Value("select count(*) from vd_share_file where " + where));
}

std::unique_ptr<PhoneClient> ShareTest::Phone(bool logged_in) {
  auto phone = std::make_unique<PhoneClient>(port_, "127.0.0.2");
  if (logged_in) {
    EXPECT_EQ(phone->Login(8, kShareAccount, kSharePassword), 0);
  }
  return phone;
}

std::vector<Bytes> ShareTest::PhoneAsk(PhoneClient& phone, uint16_t opcode, const Bytes& body) {
  std::vector<Bytes> bodies;
  phone.Send(opcode, kRequestId, body);
  // The heartbeat marks the end of the replies, so a request that gets no answer returns an empty
  // list instead of waiting for a frame.
  phone.Send(0x8888, 0xBEEF, {1});
  for (;;) {
    auto frame = phone.Receive();
    if (!frame) {
      ADD_FAILURE() << "the phone's connection ended";
      return bodies;
    }
    if (ReadBe16(*frame, 2) == 0x8888) return bodies;
    EXPECT_EQ(ReadBe16(*frame, 0), frame->size());
    EXPECT_EQ(ReadBe16(*frame, 2), opcode);
    EXPECT_EQ(ReadBe32(*frame, 4), kRequestId);
    bodies.push_back(BodyOf(*frame));
  }
}

std::vector<Bytes> ShareTest::GuiAsk(uint16_t opcode, const Bytes& body) {
  GuiClient::Answer answer = gui_->Ask(opcode, body, kRequestId);
  EXPECT_FALSE(answer.closed);
  std::vector<Bytes> bodies;
  for (const Bytes& frame : answer.replies) {
    EXPECT_EQ(ReadBe16(frame, 0), frame.size());
    EXPECT_EQ(ReadBe16(frame, 2), opcode);
    EXPECT_EQ(ReadBe32(frame, 4), kRequestId);
    bodies.push_back(BodyOf(frame));
  }
  return bodies;
}
