// The request object against a stand-in service: the frames each operation sends, how replies
// are read, the login hash, pushed questions and the e-mail share form.
#include "gui/link/ui_data.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "gui/app/vd_util.h"
#include "gui/link/link_settings.h"
#include "tests/gui/link/link_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_web_server.h"
#include "tests/support/gui/fake_gui_platform.h"
#include "tests/support/gui/fake_service.h"
#include "tests/support/install_tree.h"
#include "tests/support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

// Keeps a list of what the request object hands to the window. Pushed questions and network
// reports arrive while the test thread is waiting, so the lists are filled under one lock and a
// change wakes the waiter.
class RecordingCallBack : public IUIDataCallBack {
 public:
  void OnShareItem(const std::string& folder) override { Add(shares, folder); }
  void OnTransLogItem(const TransLogItem& item) override { Add(trans_log, item); }
  void OnPathItem(const std::string& entry) override { Add(paths, entry); }
  void OnConnectRequest(const ConnectRequest& request) override { Add(requests, request); }
  void OnNetworkDown() override { Add(network, false); }
  void OnNetworkUp() override { Add(network, true); }

  // Takes the list by reference, so one body serves all the call-backs. The notification is sent
  // with the lock still held; a waiter then looks at its condition again.
  template <typename T>
  void Add(std::vector<T>& list, const T& value) {
    std::lock_guard lock(lock_);
    list.push_back(value);
    event_.notify_all();
  }
  // The condition runs with lock_ held, so it must read the lists directly: calling Add or locking
  // lock_ inside it would hang. After 5 seconds without success the result is false, which callers
  // have to check.
  bool Wait(const std::function<bool()>& cond) {
    std::unique_lock lock(lock_);
    return event_.wait_for(lock, 5s, cond);
  }

  // Guards the lists below. Tests read some of them without it, but only where the call that
  // filled them has already returned or nothing more is expected.
  std::mutex lock_;
  std::condition_variable event_;
  std::vector<std::string> shares, paths;
  std::vector<TransLogItem> trans_log;
  std::vector<ConnectRequest> requests;
  std::vector<bool> network;
};

// Four bytes, highest first, the order numbers have in the frames: 70000 is 0x00011170 and becomes
// 0, 1, 0x11, 0x70.
std::vector<uint8_t> U32(uint32_t v) {
  return Bytes({int(v >> 24), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)});
}

// Joins the parts in the order given and adds nothing between them, so an expected frame reads
// like its layout: header, then field after field.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The bare characters, with neither a length nor a closing zero; in such a body the end of the
// text follows from the frame length.
std::vector<uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

// Text in a field of fixed width. The full width counts towards the frame length whatever the
// text: "abc" in 32 bytes makes a frame of 8 + 32 = 40.
std::vector<uint8_t> Field(const std::string& text, size_t width) {
  std::vector<uint8_t> out;
  AppendField(out, text, width);
  return out;
}

std::vector<uint8_t> Zeros(size_t count) { return std::vector<uint8_t>(count, 0); }

// A stand-in service, a GUI installation folder and the link settings pointing at both.
class UIDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GetLinkSettings hands out the one shared object, so a copy is taken before the first change
    // and TearDown can undo whatever a test sets.
    saved_ = GetLinkSettings();
    GetLinkSettings().service_port = static_cast<uint16_t>(service_.Port());
    GetLinkSettings().gui_port = static_cast<uint16_t>(FreeTcpPort());
    // An hour keeps the periodic network check out of the tests that do not ask for it; the
    // network test shortens it itself.
    GetLinkSettings().network_check_interval = std::chrono::hours(1);
    std::filesystem::create_directories(dir_ / "bin");
    // This path is also the text the Exec request carries, which is why that test builds the same
    // one.
    CVDUtil::SetProgramPath(dir_ / "bin/Vardel");
  }
  void TearDown() override {
    // The request object goes first, while the settings it was working with still hold; only then
    // are they put back for the next test.
    ui_.reset();
    GetLinkSettings() = saved_;
    CVDUtil::SetProgramPath("");
  }
  CUIData& Ui() {
    if (!ui_) ui_ = std::make_unique<CUIData>();
    return *ui_;
  }
  std::vector<std::vector<uint8_t>> FramesOf(uint16_t type) { return service_.FramesOf(type); }

  FakeGuiPlatform platform_;
  FakeService service_;
  TempDir dir_;
  LinkSettings saved_;
  std::unique_ptr<CUIData> ui_;
};

}  // namespace

TEST_F(UIDataTest, EveryOperationSendsItsFrame) {
  // This number comes back in the Exec frame as the four bytes 0, 0, 0, 7, ahead of the program
  // path.
  platform_.login_session->id = 7;
  std::string program = dir_ / "bin/Vardel";
  ShareRecord share;
  share.mode = 1;
  share.time = 0x01020304;
  share.path = "/home/u/Photos";
  share.description = "holiday";
  share.friends = {{"b@x.com", 0}, {"a@x.com", 0}};
  struct Case {
    const char* name;
    std::function<void(CUIData&)> call;
    uint16_t type;
    // The whole frame: two bytes of total length, two of type, four that are zero in these
    // requests, then the body. The length includes the 8 header bytes, so GetPath with "/home"
    // gives 8 + 5 = 13.
    std::vector<uint8_t> frame;
  } cases[] = {
      {"GetLogOnInfo", [](CUIData& ui) { LoginRecord r; ui.GetLogOnInfo(r); }, 0x5000,
       Bytes({0, 8, 0x50, 0x00, 0, 0, 0, 0})},
      {"GetLogOnStatus", [](CUIData& ui) { ui.GetLogOnStatus(); }, 0x5001,
       Bytes({0, 8, 0x50, 0x01, 0, 0, 0, 0})},
      {"GetShare", [](CUIData& ui) { ui.GetShare(); }, 0x5006, Bytes({0, 8, 0x50, 0x06, 0, 0, 0, 0})},
      {"SetShare",
       [](CUIData& ui) {
         // The repeated /a goes out once: two lines of 4 bytes each, line break included, give 8 +
         // 8 = 16.
         std::vector<std::string> add{"/a", "/b", "/a"};
         ui.SetShare(&add, nullptr);
       },
       0x5007, Concat({Bytes({0, 16, 0x50, 0x07, 0, 0, 0, 0}), Text("/a\r\n/b\r\n")})},
      {"SetShare, all removed",
       [](CUIData& ui) {
         // An empty list is still sent, as a bare header of 8 bytes; that is how the service
         // learns that no folder is shared any more.
         std::vector<std::string> remove{"/a", "/b"};
         ui.SetShare(nullptr, &remove);
       },
       0x5007, Bytes({0, 8, 0x50, 0x07, 0, 0, 0, 0})},
      {"GetPath", [](CUIData& ui) { ui.GetPath("/home"); }, 0x5008,
       Concat({Bytes({0, 13, 0x50, 0x08, 0, 0, 0, 0}), Text("/home")})},
      {"GetPath roots", [](CUIData& ui) { ui.GetPath(""); }, 0x5008,
       Bytes({0, 8, 0x50, 0x08, 0, 0, 0, 0})},
      {"GetTransLog", [](CUIData& ui) { ui.GetTransLog(); }, 0x5009,
       Bytes({0, 8, 0x50, 0x09, 0, 0, 0, 0})},
      {"GetTransState", [](CUIData& ui) { ui.GetTransState(); }, 0x500B,
       Bytes({0, 8, 0x50, 0x0B, 0, 0, 0, 0})},
      {"Logout", [](CUIData& ui) { ui.Logout(); }, 0x500E, Bytes({0, 8, 0x50, 0x0E, 0, 0, 0, 0})},
      {"GetPwd", [](CUIData& ui) { std::string p; ui.GetPwd(p); }, 0x5010,
       Bytes({0, 8, 0x50, 0x10, 0, 0, 0, 0})},
      {"SetPwd", [](CUIData& ui) { ui.SetPwd("abc"); }, 0x5011,
       Concat({Bytes({0, 40, 0x50, 0x11, 0, 0, 0, 0}), Field("abc", 32)})},
      {"GetAutoTiding", [](CUIData& ui) { bool on; ui.GetAutoTiding(on); }, 0x5013,
       Bytes({0, 8, 0x50, 0x13, 0, 0, 0, 0})},
      {"SetAutoTiding", [](CUIData& ui) { ui.SetAutoTiding(true); }, 0x5014,
       Bytes({0, 9, 0x50, 0x14, 0, 0, 0, 0, '1'})},
      {"Exec", [](CUIData& ui) { ui.Exec(); }, 0x5015,
       Concat({Bytes({0, static_cast<int>(12 + program.size()), 0x50, 0x15, 0, 0, 0, 0}),
               U32(7), Text(program)})},
      {"AddShare", [&](CUIData& ui) { ui.AddShare(share, nullptr); }, 0x4001,
       Concat({Bytes({0x01, 0xF4, 0x40, 0x01, 0, 0, 0, 0}),  // 8 + 428 + 2 * 32 = 500
               Bytes({0, 1, 0, 2, 1, 2, 3, 4}), Field("/home/u/Photos", 256),
               Field("holiday", 64), Zeros(100), Field("a@x.com", 32), Field("b@x.com", 32)})},
      {"ModifyShare", [&](CUIData& ui) { ui.ModifyShare(share); }, 0x4002,
       Concat({Bytes({0x02, 0x4C, 0x40, 0x02, 0, 0, 0, 0}),  // 8 + 516 + 2 * 32 = 588
               Field("/home/u/Photos", 256), Bytes({0, 1, 0, 2}), Zeros(256),
               Field("a@x.com", 32), Field("b@x.com", 32)})},
  };
  // Made ahead of the loop, so that making the object falls outside the first before-and-after
  // count.
  Ui();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = FramesOf(c.type).size();
    c.call(Ui());
    // A request without reply (the photo-sorting switch) returns once it is sent.
    ASSERT_TRUE(WaitFor([&] { return FramesOf(c.type).size() > before; }, 5s));
    auto frames = FramesOf(c.type);
    // Exactly one more: an operation that sent its frame twice would fail here, even if both
    // copies were right.
    ASSERT_EQ(frames.size(), before + 1);
    EXPECT_EQ(frames.back(), c.frame);
  }
}

TEST_F(UIDataTest, LoginSendsTheHashOfEveryTypedPassword) {
  const std::string secret_hash = "QPzzSuvYtxdmLVMdn50QO/";  // "secret", salt "pomtek"
  // The password goes out as it stands only when it is marked as a hash and no hashing is asked
  // for. The other three combinations hash it, so a remembered hash with hash_needed set is hashed
  // a second time and arrives as different text.
  struct Case {
    const char* name;
    std::string password;
    bool is_hash;
    bool hash_needed;
    std::string sent;
  } cases[] = {
      {"typed", "secret", false, true, secret_hash},
      // The caller's flag cannot make a typed password go out in clear.
      {"typed, no hash asked", "secret", false, false, secret_hash},
      {"typed, longer than a hash", "abcdefghijklmnopqrstuvwxyz", false, true,
       "rCOPgAxm4oBzne76HZhSD/"},
      {"remembered hash", secret_hash, true, false, secret_hash},
      {"remembered hash, hash asked", secret_hash, true, true, "/eW8at3c9WiF/DeEg61n82"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = FramesOf(0x5002).size();
    // The last member tells LogOn whether the password is already a hash; the record is not const
    // because LogOn writes its result back into it.
    LoginRecord record{"user@x.com", c.password, true, c.is_hash};
    EXPECT_EQ(Ui().LogOn(record, c.hash_needed), 0);
    // LogOn may return before the frame has reached the service, so its result of 0 alone does not
    // allow looking at the frames yet.
    ASSERT_TRUE(WaitFor([&] { return FramesOf(0x5002).size() > before; }, 5s));
    // 8 + 32 + 31 = 71. The password field is 31 bytes wide here, while the reply to GetLogOnInfo
    // uses 32; the two layouts must not be mixed up.
    std::vector<uint8_t> expected =
        Concat({Bytes({0, 71, 0x50, 0x02, 0, 0, 0, 0}), Field("user@x.com", 32), Field(c.sent, 31)});
    EXPECT_EQ(FramesOf(0x5002).back(), expected);
    // The caller's record is changed in place: it now holds what was sent and is marked as a hash.
    // Logging on again with the same record and no hashing asked for therefore sends the same
    // text.
    EXPECT_EQ(record.password, c.sent);
    EXPECT_TRUE(record.password_is_hash);
  }
}

TEST_F(UIDataTest, LoginInfoMarksTheStoredHash) {
  // The reply is two fields of 32 bytes, account and stored hash. The mark set on reading matters
  // for a later LogOn: without it the hash would be taken for a typed password and hashed again.
  service_.Script(0x5000, {ReplyKind::kNormal,
                           Concat({Field("me@x.com", 32), Field("QPzzSuvYtxdmLVMdn50QO/", 32)})});
  LoginRecord record;
  EXPECT_EQ(Ui().GetLogOnInfo(record), 0);
  EXPECT_EQ(record.account, "me@x.com");
  EXPECT_EQ(record.password, "QPzzSuvYtxdmLVMdn50QO/");
  EXPECT_TRUE(record.password_is_hash);
  EXPECT_TRUE(record.remember);
}

TEST_F(UIDataTest, LoginStatusMapsServiceCodesAndPassesTransportFailures) {
  // Three groups: known service codes become window states, with 4096 and 4097 falling together;
  // an unknown code such as 4123 is passed on unchanged; a reply that cannot be used gives 0.
  // Where no reply arrives at all, the link's own error code comes through.
  struct Case {
    const char* name;
    std::optional<ScriptedReply> reply;
    int status;
  } cases[] = {
      {"online", ScriptedReply{ReplyKind::kNormal, U32(0)}, LOGIN_STATUS_ONLINE},
      {"logged out", ScriptedReply{ReplyKind::kNormal, U32(4127)}, LOGIN_STATUS_OFFLINE},
      {"wrong account", ScriptedReply{ReplyKind::kNormal, U32(4096)}, LOGIN_STATUS_IDORPW_ERROR},
      {"wrong password", ScriptedReply{ReplyKind::kNormal, U32(4097)}, LOGIN_STATUS_IDORPW_ERROR},
      {"no server", ScriptedReply{ReplyKind::kNormal, U32(4122)}, LOGIN_STATUS_CONNNETWORK},
      {"refused character", ScriptedReply{ReplyKind::kNormal, U32(4132)}, LOGIN_STATUS_WRONGWORD},
      {"other code", ScriptedReply{ReplyKind::kNormal, U32(4123)}, 4123},
      {"wrong type", ScriptedReply{ReplyKind::kWrongType, U32(0)}, 0},
      {"no body", ScriptedReply{ReplyKind::kLength8}, 0},
      {"short body", ScriptedReply{ReplyKind::kNormal, Bytes({0, 0})}, 0},
      {"closed", ScriptedReply{ReplyKind::kClose}, kLinkHeaderFailed},
      {"silent", ScriptedReply{ReplyKind::kHold}, kLinkTimedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service;
    // The object from Ui() stays the same over the cases, so this also relies on the port being
    // looked up for each request and not only when the object is made.
    GetLinkSettings().service_port = static_cast<uint16_t>(service.Port());
    if (c.reply) service.Script(0x5001, *c.reply);
    EXPECT_EQ(Ui().GetLogOnStatus(), c.status);
  }
  // A port on which nothing listens: the connection itself fails, which has a code of its own,
  // apart from a connection that is closed or stays silent.
  GetLinkSettings().service_port = static_cast<uint16_t>(FreeTcpPort());
  EXPECT_EQ(Ui().GetLogOnStatus(), kLinkNoConnect);
}

TEST_F(UIDataTest, TransferStateFollowsBothCounters) {
  // Two requests in a row. The first, 0x500B, answers 0xFFFFFFFF for no mobile, which settles the
  // state without the counters. After 0 comes 0x500A with two 16-bit counters: the first above
  // zero means a transfer, even with the second set as in 0, 2, 0, 1; only the second above zero
  // means downloads; both zero means idle.
  struct Case {
    const char* name;
    std::optional<std::vector<uint8_t>> linked;
    std::optional<std::vector<uint8_t>> counters;
    int state;
  } cases[] = {
      {"closed unanswered", std::nullopt, std::nullopt, kLinkHeaderFailed},
      {"no mobile", U32(0xFFFFFFFF), std::nullopt, TRANS_STATE_NO_MOBILE},
      {"idle", U32(0), Bytes({0, 0, 0, 0}), TRANS_STATE_IDLE},
      {"sessions open", U32(0), Bytes({0, 2, 0, 1}), TRANS_STATE_TRANSFER},
      {"downloads counted", U32(0), Bytes({0, 0, 0, 1}), TRANS_STATE_DOWNLOADS},
      {"counters closed unanswered", U32(0), std::nullopt, kLinkHeaderFailed},
      {"short reply", Bytes({0, 0}), std::nullopt, TRANS_STATE_NO_REPLY},
      {"short counters", U32(0), Bytes({0, 1}), TRANS_STATE_NO_REPLY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service;
    GetLinkSettings().service_port = static_cast<uint16_t>(service.Port());
    if (c.linked) service.Script(0x500B, {ReplyKind::kNormal, *c.linked});
    if (c.counters) service.Script(0x500A, {ReplyKind::kNormal, *c.counters});
    EXPECT_EQ(Ui().GetTransState(), c.state);
  }
  // No service at all: reported as the status request reports it, which the poll's back-off
  // looks for.
  GetLinkSettings().service_port = static_cast<uint16_t>(FreeTcpPort());
  EXPECT_EQ(Ui().GetTransState(), kLinkNoConnect);
  EXPECT_EQ(Ui().GetLogOnStatus(), kLinkNoConnect);
}

TEST_F(UIDataTest, RepliesOfAnotherTypeOrWithoutBodyCountAsMissing) {
  // The switch travels as the character 1 or 0, not as a number. A reply that arrives in pieces
  // must read like a whole one, while a foreign type or a bare header counts as no answer and
  // gives -1.
  struct Case {
    const char* name;
    ScriptedReply reply;
    int result;
    bool on;
  } cases[] = {
      {"on", {ReplyKind::kNormal, Text("1")}, 0, true},
      {"off", {ReplyKind::kNormal, Text("0")}, 0, false},
      {"split", {ReplyKind::kSplit, Text("1")}, 0, true},
      {"wrong type", {ReplyKind::kWrongType, Text("1")}, -1, false},
      {"length 8", {ReplyKind::kLength8}, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service;
    GetLinkSettings().service_port = static_cast<uint16_t>(service.Port());
    service.Script(0x5013, c.reply);
    // Starts as false, so a failed read that switched it on would be noticed.
    bool on = false;
    EXPECT_EQ(Ui().GetAutoTiding(on), c.result);
    EXPECT_EQ(on, c.on);
  }
}

// The service stores the switch and sends no reply: what counts is that the frame went out.
TEST_F(UIDataTest, PhotoSortingSwitchReportsTheSend) {
  struct Case {
    const char* name;
    std::optional<ScriptedReply> reply;  // nullopt: no service listens
    int result;
  } cases[] = {
      {"taken without reply", ScriptedReply{ReplyKind::kHold}, 0},
      {"taken, then closed", ScriptedReply{ReplyKind::kClose}, 0},
      {"no service", std::nullopt, -1},
  };
  Ui();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service;
    if (c.reply) {
      GetLinkSettings().service_port = static_cast<uint16_t>(service.Port());
      service.Script(0x5014, *c.reply);
    } else {
      GetLinkSettings().service_port = static_cast<uint16_t>(FreeTcpPort());
    }
    EXPECT_EQ(Ui().SetAutoTiding(false), c.result);
    if (c.reply) {
      ASSERT_TRUE(service.WaitFrames(1));
      EXPECT_EQ(service.Frames()[0].bytes, Bytes({0, 9, 0x50, 0x14, 0, 0, 0, 0, '0'}));
    }
  }
}

TEST_F(UIDataTest, SharedFoldersAreKeptAndEditedAsOneList) {
  Ui();
  // The last line has no line break, and /c must be read all the same.
  service_.Script(0x5006, {ReplyKind::kNormal, Text("/a\r\n/b\r\n/c")});
  // Read without a call-back: the list is still kept, so the edit below keeps /a, /b and /c.
  EXPECT_EQ(Ui().GetShare(), 0);
  EXPECT_EQ(Ui().SharedFolders(), (std::vector<std::string>{"/a", "/b", "/c"}));
  // Starting from /a, /b, /c: /b is dropped, /none is not there and is ignored, /d is put at the
  // end and /a is not doubled. The result is three lines of 4 bytes, 8 + 12 = 20.
  std::vector<std::string> add{"/d", "/a"}, remove{"/b", "/none"};
  Ui().SetShare(&add, &remove);
  EXPECT_EQ(FramesOf(0x5007).back(),
            Concat({Bytes({0, 20, 0x50, 0x07, 0, 0, 0, 0}), Text("/a\r\n/c\r\n/d\r\n")}));

  RecordingCallBack callback;
  Ui().SetCallBack(&callback);
  // The reply scripted once answers this second read as well, so the kept list returns to /a, /b,
  // /c and the edit above is gone from it.
  EXPECT_EQ(Ui().GetShare(), 0);
  // Read without the lock: GetShare hands over the folders before it returns.
  EXPECT_EQ(callback.shares, (std::vector<std::string>{"/a", "/b", "/c"}));

  // No reply leaves the list as it was.
  FakeService silent;
  GetLinkSettings().service_port = static_cast<uint16_t>(silent.Port());
  // The result is 0 even without a reply, so it does not tell whether the list is fresh.
  EXPECT_EQ(Ui().GetShare(), 0);
  EXPECT_EQ(Ui().SharedFolders(), (std::vector<std::string>{"/a", "/b", "/c"}));
  // The call-back is a local of this test, while the request object lives until TearDown; it has
  // to be taken out before it goes out of scope.
  Ui().ClearCallBack();
}

TEST_F(UIDataTest, TransferLogRowsAreHandedOnOneByOne) {
  auto row = [](int type, int status, uint32_t size, const std::string& time,
                const std::string& file) {
    // One row is 2 + 2 + 4 + 30 + 260 + 2 = 300 bytes. Rows follow one another without a count, so
    // the reader finds their number from the length: 603 bytes hold two rows and a rest of 3.
    return Concat({Bytes({0, type, 0, status}), U32(size), Field(time, 30), Field(file, 260),
                   Zeros(2)});
  };
  service_.Script(0x5009, {ReplyKind::kNormal,
                           Concat({row(1, 2, 70000, "2024-01-02 03:04:05", "/a/b.jpg"),
                                   row(2, 0, 5, "2024-01-03 00:00:00", "/c.txt"),
                                   Bytes({9, 9, 9})})});  // a partial row is left out
  RecordingCallBack callback;
  Ui().SetCallBack(&callback);
  EXPECT_EQ(Ui().GetTransLog(), 0);
  ASSERT_EQ(callback.trans_log.size(), 2u);
  EXPECT_EQ(callback.trans_log[0].type, 1);
  EXPECT_EQ(callback.trans_log[0].status, 2);
  // Does not fit 16 bits: a reader that took only the low half of the size would get 4464.
  EXPECT_EQ(callback.trans_log[0].size, 70000u);
  EXPECT_EQ(callback.trans_log[0].time, "2024-01-02 03:04:05");
  EXPECT_EQ(callback.trans_log[0].file, "/a/b.jpg");
  EXPECT_EQ(callback.trans_log[1].file, "/c.txt");
  Ui().ClearCallBack();
}

TEST_F(UIDataTest, ShareRepliesGiveTheResultAndTheCode) {
  ShareRecord record;
  record.path = "/data/x";
  // The reply starts with a 16-bit result, 0 for success and 0xFFFF for refused, and the code
  // follows. A code shorter than its usual space is taken as it is. A refusal empties the caller's
  // string, but with no reply the string is left alone.
  struct Case {
    const char* name;
    std::optional<std::vector<uint8_t>> reply;
    bool ok;
    std::string code;
  } cases[] = {
      {"shared", Concat({Bytes({0, 0}), Text("ABCDEFGHIJ"), Zeros(24)}), true, "ABCDEFGHIJ"},
      {"short reply", Concat({Bytes({0, 0}), Text("XY")}), true, "XY"},
      {"refused", Concat({Bytes({0xFF, 0xFF}), Zeros(34)}), false, ""},
      {"no reply", std::nullopt, false, "unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service;
    GetLinkSettings().service_port = static_cast<uint16_t>(service.Port());
    if (c.reply) service.Script(0x4001, {ReplyKind::kNormal, *c.reply});
    // A value no reply contains, so an emptied string can be told from an untouched one.
    std::string code = "unchanged";
    EXPECT_EQ(Ui().AddShare(record, &code), c.ok);
    EXPECT_EQ(code, c.code);
  }
  // A path that does not fit its field is not cut: nothing is sent.
  record.path = "/" + std::string(255, 'p');
  size_t frames = service_.Frames().size();
  EXPECT_FALSE(Ui().AddShare(record, nullptr));
  EXPECT_FALSE(Ui().ModifyShare(record));
  EXPECT_EQ(service_.Frames().size(), frames);
}

TEST_F(UIDataTest, ModifyingABothWaysShareCancelsThePrivatePartFirst) {
  ShareRecord record;
  // Mode 2 stands for private and public at once and is cancelled by two requests of the same
  // type: first mode 1 with the two friends, then mode 0 with none.
  record.mode = 2;
  record.path = "/data/x";
  record.friends = {{"a", 0}, {"b", 0}};
  std::vector<uint8_t> head_private = Concat({Field("/data/x", 256), Bytes({0, 1, 0, 2}),
                                              Zeros(256), Field("a", 32), Field("b", 32)});
  // Without friends only the fixed part is left, 256 + 4 + 256 = 516 bytes, so the frame is 524
  // long, 0x020C.
  std::vector<uint8_t> head_public = Concat({Field("/data/x", 256), Bytes({0, 0, 0, 0}), Zeros(256)});
  struct Case {
    const char* name;
    std::vector<uint8_t> first_result;
    bool ok;
    size_t frames;
  } cases[] = {
      {"both cancelled", Bytes({0, 0}), true, 2},
      {"private part refused", Bytes({0xFF, 0xFF}), false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service;
    GetLinkSettings().service_port = static_cast<uint16_t>(service.Port());
    // Replies scripted for one type are used in the order they were added: this one answers the
    // private part, the next one the public part. A refusal of the first must end the operation,
    // so that the second request is not sent and the result is false.
    service.Script(0x4002, {ReplyKind::kNormal, Concat({c.first_result, Zeros(56)})});
    service.Script(0x4002, {ReplyKind::kNormal, Zeros(58)});
    EXPECT_EQ(Ui().ModifyShare(record), c.ok);
    std::vector<std::vector<uint8_t>> sent;
    for (const ReceivedFrame& f : service.Frames())
      if (f.type == 0x4002) sent.push_back(f.bytes);
    // Checked before indexing: the refused case has one frame only.
    ASSERT_EQ(sent.size(), c.frames);
    EXPECT_EQ(sent[0], Concat({Bytes({0x02, 0x4C, 0x40, 0x02, 0, 0, 0, 0}), head_private}));
    if (c.frames == 2) {
      EXPECT_EQ(sent[1], Concat({Bytes({0x02, 0x0C, 0x40, 0x02, 0, 0, 0, 0}), head_public}));
    }
  }
}

TEST_F(UIDataTest, PushedQuestionIsAnsweredOnItsOwnConnection) {
  RecordingCallBack callback;
  Ui().SetCallBack(&callback);
  int port = GetLinkSettings().gui_port;
  struct Case {
    const char* name;
    // The service's number for the question. It comes back in bytes 4 to 7 of the answer, so the
    // ids use four different bytes to show a wrong order.
    uint32_t id;
    bool accepted;
    std::vector<uint8_t> answer;
  } cases[] = {
      {"accepted", 0x01020304, true, Bytes({0, 12, 0x50, 0x0D, 1, 2, 3, 4, 0, 0, 0, 0})},
      {"refused", 0x0A0B0C0D, false, Bytes({0, 12, 0x50, 0x0D, 10, 11, 12, 13, 0, 0, 0, 1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = callback.requests.size();
    // The returned connection must be kept: the answer comes back on it, not on a new connection
    // to the service.
    auto push = FakeService::Push(port, MakeDeviceLoginPush(c.id, "Phone \xE5\xB0\x8F", "model X"));
    // Waits for one more than before, since the call-back keeps the earlier case's question in its
    // list.
    ASSERT_TRUE(callback.Wait([&] { return callback.requests.size() > before; }));
    ConnectRequest request = callback.requests.back();
    EXPECT_EQ(request.device_name, "Phone \xE5\xB0\x8F");
    EXPECT_EQ(request.second_text, "model X");
    EXPECT_EQ(request.request_id, c.id);
    EXPECT_EQ(request.age, 0u);

    // An answer for an id that does not wait sends nothing: the push's first 12 bytes are
    // its own answer.
    EXPECT_EQ(Ui().AnswerDeviceLogin({c.id + 1, true}), 0);
    EXPECT_EQ(Ui().AnswerDeviceLogin({c.id, c.accepted}), 0);
    // Twelve bytes: length, type 0x500D, the id, then 0 for accepted or 1 for refused. Had the
    // wrong id been answered, its bytes would have come first and differed here.
    EXPECT_EQ(push->Recv(12), c.answer);
    EXPECT_TRUE(push->WaitClosed());
  }
  Ui().ClearCallBack();
}

// Pushes no window can take (another type, too short, or before the main window exists) are
// refused at once and closed; only a well-formed question reaches the window.
TEST_F(UIDataTest, PushesNoWindowTakesAreRefusedAtOnce) {
  RecordingCallBack callback;
  int port = GetLinkSettings().gui_port;
  struct Case {
    const char* name;
    // The first push has a full body but another type, the second the right type but a body one
    // byte shorter, and the third is well formed but finds no window.
    std::vector<uint8_t> push;
    bool window;
  } cases[] = {
      {"another type", MakeFrame(0x500C, 2, std::vector<uint8_t>(256, 0)), true},
      {"short", MakeFrame(0x500D, 3, std::vector<uint8_t>(255, 0)), true},
      {"no window yet", MakeDeviceLoginPush(4, "Phone", "x"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.window) Ui().SetCallBack(&callback);
    else Ui().ClearCallBack();
    auto push = FakeService::Push(port, c.push);
    // The refusal has type 0x500D whatever the type of the push, and copies the id from bytes 4 to
    // 7 of it, even from a push that is too short; the closing 1 means refused.
    EXPECT_EQ(push->Recv(12), Concat({Bytes({0, 12, 0x50, 0x0D}),
                                      std::vector<uint8_t>(c.push.begin() + 4, c.push.begin() + 8),
                                      U32(1)}));
    EXPECT_TRUE(push->WaitClosed());
  }
  Ui().SetCallBack(&callback);
  auto good = FakeService::Push(port, MakeDeviceLoginPush(1, "Phone", "x"));
  ASSERT_TRUE(callback.Wait([&] { return !callback.requests.empty(); }));
  {
    // The size must be exactly 1: any refused push that had reached the window would be in the
    // list as well. The lock ends with this block, before the answer is sent.
    std::lock_guard lock(callback.lock_);
    ASSERT_EQ(callback.requests.size(), 1u);
    EXPECT_EQ(callback.requests[0].request_id, 1u);
  }
  EXPECT_EQ(Ui().AnswerDeviceLogin({1, true}), 0);
  EXPECT_EQ(good->Recv(12), Bytes({0, 12, 0x50, 0x0D, 0, 0, 0, 1, 0, 0, 0, 0}));
  Ui().ClearCallBack();
}

TEST_F(UIDataTest, EmailShareFormEncodesEveryValue) {
  FakeWebServer web;
  GetLinkSettings().web_server = web.Base();
  struct Case {
    const char* name;
    std::map<std::string, int> friends;
    std::string description;
    // Each byte of a value is written as a percent sign and two small hex digits, letters too.
    // Friends are joined by a semicolon, %3b, and a line break becomes the tag <br/>. In the
    // second case & and = turn into %26 and %3d, so the address cannot start a form field of its
    // own.
    std::string form;
  } cases[] = {
      {"two friends", {{"a", 0}, {"b", 0}}, "x\ny",
       "email=%61%3b%62&title=Vardel&body=%78%3c%62%72%2f%3e%79"},
      {"address with form characters", {{"x&admin=1", 0}}, "",
       "email=%78%26%61%64%6d%69%6e%3d%31&title=Vardel&body="},
  };
  size_t posted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShareRecord record;
    record.friends = c.friends;
    record.description = c.description;
    EXPECT_EQ(Ui().ShareByEmail(record), kEmailSent);
    ASSERT_TRUE(web.WaitForms(++posted));
    EXPECT_EQ(web.Forms().back().path, "/vardel/shareEmail.html");
    EXPECT_EQ(web.Forms().back().body, c.form);
  }
}

// Only a page that takes the form (200) counts as sent; a page that answers otherwise refused
// it, which is not a network failure; without a web host nothing is posted.
TEST_F(UIDataTest, EmailShareReportsWhatThePageDid) {
  FakeWebServer web;
  ShareRecord record;
  record.friends = {{"a@x.org", 0}};
  record.description = "x";
  const struct {
    const char* name;
    int status;    // the page's answer; 0: no web host
    bool reachable;
    int result;
  } cases[] = {
      {"taken", 200, true, kEmailSent},
      {"server error", 500, true, kEmailRefused},
      {"not found", 404, true, kEmailRefused},
      {"nobody listens", 200, false, kEmailFailed},
      {"no web host", 0, true, kEmailNoServer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t posted = web.Forms().size();
    web.Reply({c.status, "page"});
    // Taken afresh for each case, an address where no server is listening; only the "nobody
    // listens" case uses it.
    const std::string nobody = "http://127.0.0.1:" + std::to_string(FreeTcpPort());
    GetLinkSettings().web_server = c.status == 0 ? "" : c.reachable ? web.Base() : nobody;
    EXPECT_EQ(Ui().ShareByEmail(record), c.result);
    // A refused form did reach the page and is counted; only the cases without a host or without a
    // listener leave the number as it was.
    EXPECT_EQ(web.Forms().size(), posted + (c.status != 0 && c.reachable ? 1 : 0));
  }
}

TEST_F(UIDataTest, NetworkStateIsReportedEveryInterval) {
  // Set before the objects below are made, and in place of the hour from SetUp, which would
  // outlast the wait.
  GetLinkSettings().network_check_interval = 20ms;
  for (bool alive : {false, true}) {
    SCOPED_TRACE(alive);
    platform_.network_status->alive = alive;
    // Declared before the request object, so it is destroyed after it and no report can reach a
    // call-back that is gone, even when the test ends early.
    RecordingCallBack callback;
    auto ui = std::make_unique<CUIData>();
    ui->SetCallBack(&callback);
    // Three reports of an unchanged state: the state is repeated at each check and not only when
    // it changes.
    EXPECT_TRUE(callback.Wait([&] { return callback.network.size() >= 3; }));
    // Ends the reports, so that the list can be read below without the lock.
    ui.reset();
    for (bool reported : callback.network) EXPECT_EQ(reported, alive);
  }
}

// The system type is asked for once, by the first look at it, never while the object is made
// (which happens on the GUI thread).
TEST_F(UIDataTest, SystemTypeComesFromTheServiceOnce) {
  Ui();
  // Making the object must not ask for the system type: a slow service would otherwise hold up the
  // GUI thread.
  EXPECT_TRUE(FramesOf(0x500C).empty());
  EXPECT_EQ(Ui().GetSysType(), 2);  // no reply
  // The answer is remembered in the object, so a new one is needed to see the scripted reply.
  ui_.reset();
  service_.Script(0x500C, {ReplyKind::kNormal, U32(5)});
  EXPECT_EQ(Ui().GetSysType(), 5);
  EXPECT_EQ(Ui().GetSysType(), 5);
  // Three looks but two frames, one for each object: the second object's repeated look is answered
  // from what it remembers.
  EXPECT_EQ(FramesOf(0x500C).size(), 2u);
}
