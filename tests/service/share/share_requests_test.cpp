// The five share requests from the GUI, from phones on the LAN and through the relay, against
// the stand-in share server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/str_util.h"
#include "service/db/database.h"
#include "service/state/globals.h"
#include "service/session/session.h"
#include "service/share/share_requests.h"
#include "service/transport/link.h"
#include "tests/service/share/share_fixture.h"
#include "tests/support/install_tree.h"

namespace {

const std::string kKey = "ab12cd34ef";        // as the server sends it
const std::string kPublicKey = "AB12CD34EF";  // as a public share keeps and answers it

// A share answer is 2 + 10 + 24 = 36 bytes. Without a key, as in every refusal, the key field is
// all zero.
Bytes ShareReply(uint16_t result, const std::string& key = "") {
  return Cat({Be16(result), Field(key, 10), Zeros(24)});
}
// A cancel answer is 2 + 56 = 58 bytes and carries nothing but the result.
Bytes CancelReply(uint16_t result) { return Cat({Be16(result), Zeros(56)}); }

// ---- sharing ----

TEST_F(ShareTest, APublicShareIsRegisteredWithTheServerThenRecorded) {
  const std::string path = dir_ / "anywhere/the GUI may share";  // no check for the local GUI
  EXPECT_EQ(GuiAsk(0x4001, ShareBody(0, 0x12345678, path, "holiday")),
            std::vector<Bytes>{ShareReply(0, kPublicKey)});

  auto sent = server_.Requests(0x4001);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].device_id, "device-0001");
  // The record for the server puts 160 bytes of account, host name and device id ahead of the
  // request's own fields. With no friends it is 588 bytes, and other tests use these offsets.
  const Bytes record = Cat({Field(kShareAccount, 32), Field(ReadPcHostName().value_or(""), 64),
                            Field("device-0001", 64), Be16(0), Be16(0), Be32(0x12345678),
                            Field(path, 256), Field("holiday", 64), Zeros(100)});
  EXPECT_EQ(FirstDifference(sent[0].body, record), "same");

  // The row is joined into one string so that a single comparison covers all eight columns.
  // 0x12345678 is 305419896 in decimal, and the two bars in a row enclose the empty receiver of a
  // public share.
  EXPECT_EQ(Value("select sharePath||'|'||shareMode||'|'||shareTime||'|'||shareDescri||'|'||"
                  "shareTo||'|'||shareKey||'|'||shareStart||'|'||shareFrom from vd_share_file"),
            path + "|0|305419896|holiday||AB12CD34EF|" + GetDateString() + "|" + kShareAccount);
}

TEST_F(ShareTest, AnExistingPublicShareAnswersItsStoredKeyWithoutAskingTheServer) {
  AddRow(shared_, "0", "", "OLDKEY0001");
  // Same path and mode but another sender: its key must not be the one answered, and its row must
  // stay as it is.
  AddRow(shared_, "0", "", "NOTMINE001", "other@example.com");
  EXPECT_EQ(GuiAsk(0x4001, ShareBody(0, 1, shared_, "again")),
            std::vector<Bytes>{ShareReply(0, "OLDKEY0001")});
  EXPECT_EQ(server_.ShareRequests(), 0u);
  EXPECT_EQ(Rows(), 2);
  // AddRow dated the row 2013-01-01, so today's date shows that asking again renews the start of
  // the existing row.
  EXPECT_EQ(Value("select shareStart from vd_share_file where shareFrom='" + kShareAccount + "'"),
            GetDateString());
}

TEST_F(ShareTest, APrivateShareSendsOnlyTheNewFriendsAndRecordsOneRowEach) {
  AddRow(shared_, "1", "b@x.org", "");
  EXPECT_EQ(GuiAsk(0x4001, ShareBody(1, 9, shared_, "", {"a@x.org", "b@x.org", "c@x.org"})),
            std::vector<Bytes>{ShareReply(0, kKey)});

  auto sent = server_.Requests(0x4001);
  ASSERT_EQ(sent.size(), 1u);
  // The 588-byte record, two new slots of 32 bytes and one closing zero byte: 653 in all.
  ASSERT_EQ(sent[0].body.size(), 588u + 2 * 32 + 1);
  // Mode, count and time start at offset 160. The count is 2, the number of friends sent on, not
  // the 3 of the request.
  EXPECT_EQ(Bytes(sent[0].body.begin() + 160, sent[0].body.begin() + 168),
            Cat({Be16(1), Be16(2), Be32(9)}));
  EXPECT_EQ(Bytes(sent[0].body.begin() + 588, sent[0].body.end()),
            Cat({Field("a@x.org", 32), Field("c@x.org", 32), {0}}));

  EXPECT_EQ(Rows(), 3);
  // All three rows carry today's date, b's old one included. The key column is empty: the answer
  // passes on the server's key as it came, but private rows do not keep it.
  for (const char* f : {"a@x.org", "b@x.org", "c@x.org"})
    EXPECT_EQ(Value(std::string("select shareStart||'|'||shareKey||'|'||shareMode from "
                                "vd_share_file where shareTo='") + f + "'"),
              GetDateString() + "||1")
        << f;
}

TEST_F(ShareTest, APrivateShareToFriendsWhoHaveItAlreadyAsksNothing) {
  AddRow(shared_, "1", "a@x.org", "");
  // The answer is a success with an empty key, because there is no new friend to ask the server
  // about and a private row has no key to give back.
  EXPECT_EQ(GuiAsk(0x4001, ShareBody(1, 9, shared_, "", {"a@x.org"})),
            std::vector<Bytes>{ShareReply(0)});
  EXPECT_EQ(server_.ShareRequests(), 0u);
  EXPECT_EQ(Rows(), 1);
}

TEST_F(ShareTest, NothingIsRecordedUnlessTheServerAccepts) {
  struct Case {
    const char* what;
    FakeShareServer::Script script;
    bool server_gone;
  };
  const Case cases[] = {
      {"refused", {.share_result = 5}, false},
      {"reply without a body", {.no_body = true}, false},
      {"closed without a reply", {.close_at_share = true}, false},
      {"not reachable", {}, true},
  };
  for (const Case& c : cases) {
    server_.SetScript(c.script);
    // Points the service at a port that was just found free, so the connection has nobody to
    // answer it.
    if (c.server_gone) SetCurrentServer({"127.0.0.1", static_cast<uint16_t>(FreeTcpPort())});
    EXPECT_EQ(GuiAsk(0x4001, ShareBody(0, 1, shared_, "")),
              std::vector<Bytes>{ShareReply(0xFFFF)})
        << c.what;
    EXPECT_EQ(GuiAsk(0x4001, ShareBody(1, 1, shared_, "", {"a@x.org"})),
              std::vector<Bytes>{ShareReply(0xFFFF)})
        << c.what;
    // Checked after both the public and the private request, so neither may leave a row behind,
    // whichever way the server fails.
    EXPECT_EQ(Rows(), 0) << c.what;
  }
}

TEST_F(ShareTest, WithoutAChosenServerTheServiceLogsOnFirst) {
  SetCurrentServer({});
  Sql("delete from vd_svlist; insert into vd_svlist (host, port) values ('127.0.0.1', " + std::to_string(server_.Port()) +
      ");");
  EXPECT_EQ(GuiAsk(0x4001, ShareBody(0, 1, shared_, "")),
            std::vector<Bytes>{ShareReply(0, kPublicKey)});
  EXPECT_GE(server_.Count(0x1001), 1u);
  // The log-on also leaves its server as the current one, so it has to be emptied again for the
  // second half.
  EXPECT_EQ(GetCurrentServer().port, server_.Port());

  // A log-on that fails is answered with its code; nothing is shared.
  SetCurrentServer({});
  server_.SetScript({.logon_result = 4097});
  server_.Clear();
  // Uses outside_ because shared_ was recorded above, and a recorded public share can be answered
  // from its stored key.
  EXPECT_EQ(GuiAsk(0x4001, ShareBody(0, 1, outside_, "")), std::vector<Bytes>{ShareReply(4097)});
  EXPECT_EQ(server_.ShareRequests(), 0u);
  // The one row is from the first half.
  EXPECT_EQ(Rows(), 1);
}

TEST_F(ShareTest, APathThatDoesNotFitItsRecordIsRefused) {
  const std::string long_folder = dir_ / std::string(200, 'p');
  std::filesystem::create_directories(long_folder);
  Sql("insert into vd_defshare (def_pic) values ('" + long_folder + "');");
  // Marker resolved: 255 bytes fit, 256 do not.
  const std::string fits = "$DEFAULT_PIC$/" + std::string(254 - long_folder.size(), 'f');
  // One more letter makes 256 bytes, which would fill the 256-byte field and leave no room for its
  // NUL.
  const std::string too_long = fits + "g";
  EXPECT_EQ(GuiAsk(0x4001, ShareBody(0, 1, too_long, "")), std::vector<Bytes>{ShareReply(0xFFFF)});
  // The length is checked before anything is sent to the server.
  EXPECT_EQ(server_.ShareRequests(), 0u);
  EXPECT_EQ(GuiAsk(0x4001, ShareBody(0, 1, fits, "")),
            std::vector<Bytes>{ShareReply(0, kPublicKey)});
  EXPECT_EQ(Value("select length(sharePath) from vd_share_file"), "255");
}

// ---- phones ----

TEST_F(ShareTest, APhoneWithoutDeviceLoginGets4100AndNoReply) {
  AddRow(shared_, "0", "", "KEY1");
  auto phone = Phone(false);
  // One well-formed request for each opcode, aimed at a folder or key that exists, so the missing
  // login is the only reason for silence.
  const std::pair<uint16_t, Bytes> requests[] = {
      {0x4001, ShareBody(0, 1, dir_ / "shared/sub", "")},
      {0x4002, CancelBody(shared_, 0)},
      {0x4006, ListBody(0, "KEY1")},
      {0x4008, AllSharesBody(2)},
      {0x4015, AllSharesBody(2)},
  };
  for (const auto& [opcode, body] : requests) {
    EXPECT_TRUE(PhoneAsk(*phone, opcode, body).empty()) << opcode;
    // The log is the only trace of the refusal, since the phone gets no reply. Each opcode must be
    // logged exactly once.
    EXPECT_EQ(CountLog(FormatString("request 0x%04X without device login refused.", opcode)), 1);
  }
  EXPECT_EQ(server_.ShareRequests(), 0u);
  EXPECT_EQ(Rows(), 1);

  auto logged_in = Phone(true);
  // The key asked for above now gets its list on a connection that has logged in, which shows that
  // the request itself was good.
  EXPECT_EQ(PhoneAsk(*logged_in, 0x4006, ListBody(0, "key1")).size(), 1u);
}

TEST_F(ShareTest, APhoneSharesOnlyFoldersThatAreSharedWithPhones) {
  auto phone = Phone(true);
  // Makes the marker $DEFAULT_PIC$ stand for the shared folder, as the second case needs.
  Sql("insert into vd_defshare (def_pic) values ('" + shared_ + "');");
  struct Case {
    const char* what;
    std::string asked;
    std::string stored;  // "" when refused
  };
  // Every accepted spelling must be stored as the same plain path. The folder check has to work on
  // the resolved path: shared/../outside begins with the shared folder's name but leads to a
  // folder that exists and is not shared.
  const Case cases[] = {
      {"a sub-folder of a shared folder", shared_ + "/sub", shared_ + "/sub"},
      {"through a default-folder marker", "$DEFAULT_PIC$/sub", shared_ + "/sub"},
      {"back-slashes and dots", shared_ + "\\sub\\..\\sub", shared_ + "/sub"},
      {"a folder that is not shared", outside_, ""},
      {"climbing out of a shared folder", shared_ + "/../outside", ""},
      {"a missing folder", shared_ + "/missing", ""},
  };
  for (const Case& c : cases) {
    // Without this, the row of an earlier case would be found again and answered from its stored
    // key, and the server would count no request.
    Sql("delete from vd_share_file;");
    server_.Clear();
    auto replies = PhoneAsk(*phone, 0x4001, ShareBody(0, 1, c.asked, ""));
    ASSERT_EQ(replies.size(), 1u) << c.what;
    EXPECT_EQ(replies[0], c.stored.empty() ? ShareReply(0xFFFF) : ShareReply(0, kPublicKey)) << c.what;
    EXPECT_EQ(server_.ShareRequests(), c.stored.empty() ? 0u : 1u) << c.what;
    // Refused cases expect "", which is what the query gives when the table is empty.
    EXPECT_EQ(Value("select sharePath from vd_share_file"), c.stored) << c.what;
  }
}

// ---- cancelling ----

TEST_F(ShareTest, CancellingWithoutARecordOfThisAccountSendsNothing) {
  // Neither request matches a row of this account: the public share of shared_ belongs to someone
  // else, and the private one is for shared_, not outside_.
  AddRow(shared_, "0", "", "KEY1", "other@example.com");
  AddRow(shared_, "1", "a@x.org", "");
  for (const Bytes& body : {CancelBody(shared_, 0), CancelBody(outside_, 1, {"a@x.org"})})
    EXPECT_TRUE(GuiAsk(0x4002, body).empty());
  EXPECT_EQ(server_.ShareRequests(), 0u);
  EXPECT_EQ(Rows(), 2);
}

TEST_F(ShareTest, CancellingAPublicShareTellsTheServerThenDeletesItsRow) {
  AddRow(shared_, "0", "", "KEY1");
  // A private share of the same folder, which must survive when the public one is cancelled.
  AddRow(shared_, "1", "a@x.org", "");
  EXPECT_EQ(GuiAsk(0x4002, CancelBody(shared_, 0)), std::vector<Bytes>{CancelReply(0)});
  auto sent = server_.Requests(0x4002);
  ASSERT_EQ(sent.size(), 1u);
  // The device id is put in front of the request's fields, which makes 64 + 256 + 2 + 2 + 256 =
  // 580 bytes ahead of any friend slots.
  EXPECT_EQ(FirstDifference(sent[0].body, Cat({Field("device-0001", 64), Field(shared_, 256),
                                                Be16(0), Be16(0), Zeros(256)})),
            "same");
  EXPECT_EQ(Rows("shareMode='0'"), 0);
  EXPECT_EQ(Rows("shareMode='1'"), 1);
}

TEST_F(ShareTest, CancellingAPrivateShareDeletesOnlyTheNamedFriendsRows) {
  AddRow(shared_, "0", "", "KEY1");
  AddRow(shared_, "1", "a@x.org", "");
  AddRow(shared_, "1", "b@x.org", "");
  // An empty slot must not take the public row (whose receiver is empty) with it; a count
  // above the slots that arrived reads only those.
  EXPECT_EQ(GuiAsk(0x4002, CancelBody(shared_, 1, {"a@x.org", ""}, 5)),
            std::vector<Bytes>{CancelReply(0)});
  auto sent = server_.Requests(0x4002);
  ASSERT_EQ(sent.size(), 1u);
  // Mode and count follow the device id and the path, at 64 + 256 = 320. The request claimed 5
  // friends, but the server is told 2, the slots that arrived.
  EXPECT_EQ(Bytes(sent[0].body.begin() + 320, sent[0].body.begin() + 324),
            Cat({Be16(1), Be16(2)}));
  // The empty slot is still passed on to the server; it only has no effect on the rows.
  EXPECT_EQ(Bytes(sent[0].body.begin() + 580, sent[0].body.end()), Slots({"a@x.org", ""}));
  EXPECT_EQ(Rows("shareTo='a@x.org'"), 0);
  EXPECT_EQ(Rows("shareTo='b@x.org'"), 1);
  EXPECT_EQ(Rows("shareMode='0'"), 1);
}

TEST_F(ShareTest, ACancelTheServerRefusesKeepsTheRows) {
  AddRow(shared_, "0", "", "KEY1");
  // Both a refusal and a reply without a body must leave the row, so that the share can still be
  // cancelled later.
  for (const FakeShareServer::Script& script :
       {FakeShareServer::Script{.cancel_result = 1}, FakeShareServer::Script{.no_body = true}}) {
    server_.SetScript(script);
    EXPECT_EQ(GuiAsk(0x4002, CancelBody(shared_, 0)), std::vector<Bytes>{CancelReply(0xFFFF)});
    EXPECT_EQ(Rows(), 1);
  }
}

// ---- listing ----

TEST_F(ShareTest, ListingsOfAnEmptyTableAnswerCountZero) {
  for (uint16_t mode : {0, 1, 2}) {
    // One reply comes even when there is nothing to list: 14 bytes of head and an empty record of
    // 380.
    EXPECT_EQ(GuiAsk(0x4008, AllSharesBody(mode)), std::vector<Bytes>{Zeros(394)}) << mode;
    EXPECT_EQ(GuiAsk(0x4015, AllSharesBody(mode)), std::vector<Bytes>{Zeros(394)}) << mode;
  }
  // The share list has no record part, so an empty one is just its 16-byte head.
  EXPECT_EQ(GuiAsk(0x4006, ListBody(0, "KEY1")), std::vector<Bytes>{Zeros(16)});
  EXPECT_EQ(GuiAsk(0x4006, ListBody(1, "a@x.org")), std::vector<Bytes>{Zeros(16)});
}

TEST_F(ShareTest, AllSharesComeOneRecordPerReply) {
  // The time of 70000 is larger than a 16-bit field can hold, and the record below must carry its
  // low 16 bits: 70000 - 65536 = 4464.
  AddRow("/p/public", "0", "", "KEY1234567", kShareAccount, "2013-01-01", "70000", "desc");
  AddRow("/p/private", "1", "a@x.org", "");
  AddRow("/p/others", "0", "", "OTHERKEY00", "other@example.com");
  // The 380-byte record: mode, key, time, two spare bytes, path, description, receiver and 12
  // closing bytes. The receiver is empty for a public share.
  const Bytes public_info = Cat({Be16(0), Field("KEY1234567", 10), Be16(70000 & 0xFFFF), Zeros(2),
                                 Field("/p/public", 256), Field("desc", 64), Zeros(32), Zeros(12)});
  struct Case {
    uint16_t mode;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {0, {"/p/public"}},
      {1, {"/p/private"}},
      {2, {"/p/public", "/p/private", "/p/others"}},  // every account's rows
  };
  // Both opcodes must give the same answers.
  for (uint16_t opcode : {0x4008, 0x4015}) {
    for (const Case& c : cases) {
      auto replies = GuiAsk(opcode, AllSharesBody(c.mode));
      ASSERT_EQ(replies.size(), c.paths.size()) << opcode << " mode " << c.mode;
      for (size_t i = 0; i < replies.size(); ++i) {
        ASSERT_EQ(replies[i].size(), 394u);
        // The head says how many records this reply holds, always 1, and then how many there are
        // in all, for example 3 in mode 2.
        EXPECT_EQ(Bytes(replies[i].begin(), replies[i].begin() + 14),
                  Cat({Be16(1), Be16(static_cast<uint16_t>(c.paths.size())), Zeros(10)}));
        EXPECT_EQ(Field(replies[i], 14 + 16, 256), c.paths[i]);
      }
      if (c.mode == 0) {
        EXPECT_EQ(Bytes(replies[0].begin() + 14, replies[0].end()), public_info);
      }
    }
  }
}

TEST_F(ShareTest, TheShareListNamesTheFoldersOfAKeyOrAFriend) {
  AddRow("/p/one", "0", "", "KEY1");
  AddRow("/p/two", "0", "", "KEY1");
  AddRow("/p/three", "0", "", "KEY2");
  AddRow("/p/four", "1", "a@x.org", "");
  // Has the right key but another sender, so it must not show up in the list for KEY1.
  AddRow("/p/five", "0", "", "KEY1", "other@example.com");
  struct Case {
    uint16_t mode;
    std::string asked;
    std::string text;
  };
  const Case cases[] = {
      {0, "key1", "/p/one\r\n/p/two\r\n"},  // keys are compared in upper case
      {0, "KEY2", "/p/three\r\n"},
      {1, "a@x.org", "/p/four\r\n"},
      {1, "b@x.org", ""},
  };
  for (const Case& c : cases) {
    // Each folder ends in CR LF, so the line feeds give the number of folders. For key1 that is 2,
    // and the text length in the head is 16: two lines of 6 + 2 bytes.
    uint16_t n = static_cast<uint16_t>(std::count(c.text.begin(), c.text.end(), '\n'));
    EXPECT_EQ(GuiAsk(0x4006, ListBody(c.mode, c.asked)),
              std::vector<Bytes>{Cat({Be16(n), Be16(n), Be16(static_cast<uint16_t>(c.text.size())),
                                      Zeros(10), Bytes(c.text.begin(), c.text.end())})})
        << c.asked;
  }
}

// ---- malformed requests ----

TEST_F(ShareTest, ShortBodiesAreNoBodies) {
  AddRow(shared_, "0", "", "KEY1");
  struct Case {
    uint16_t opcode;
    size_t fixed;
    std::vector<Bytes> answer;  // to a body shorter than its fixed part
  };
  // A short share or cancel is answered with 0xFFFF, while a short list request gets no reply at
  // all.
  const Case cases[] = {
      {0x4001, 428, {ShareReply(0xFFFF)}}, {0x4002, 516, {CancelReply(0xFFFF)}},
      {0x4006, 104, {}},                   {0x4008, 70, {}},
      {0x4015, 70, {}},
  };
  for (const Case& c : cases)
    for (size_t size : {size_t{0}, size_t{1}, c.fixed - 1})
      EXPECT_EQ(GuiAsk(c.opcode, Bytes(size, 0x41)), c.answer) << c.opcode << " size " << size;
  EXPECT_EQ(server_.ShareRequests(), 0u);
  EXPECT_EQ(Rows(), 1);

  // Friend slots: at most the count, and only slots that arrived whole.
  Bytes body = ShareBody(1, 1, shared_, "", {"a@x.org", "b@x.org"}, 5);
  // Ten bytes of a third slot. The count allows five friends, but only the two whole slots may
  // become rows.
  body.insert(body.end(), 10, 'z');
  EXPECT_EQ(GuiAsk(0x4001, body), std::vector<Bytes>{ShareReply(0, kKey)});
  EXPECT_EQ(Rows("shareMode='1'"), 2);
  EXPECT_EQ(GuiAsk(0x4001, ShareBody(1, 1, shared_, "", {"c@x.org", "d@x.org"}, 1)),
            std::vector<Bytes>{ShareReply(0, kKey)});
  EXPECT_EQ(Rows("shareMode='1'"), 3);
}

// ---- the relay ----

TEST_F(ShareTest, RelayedRequestsNeedNoLoginAndAnswerOnTheRelay) {
  std::vector<Bytes> sent;
  // Stands in for the relay connection and keeps every frame the handlers send, whole and with its
  // head.
  SetLinkSender(LinkKind::kRelay, [&](const Link& link, std::span<const uint8_t> bytes) {
    EXPECT_EQ(link.requester_id, "phone-42");
    sent.emplace_back(bytes.begin(), bytes.end());
    return 0;
  });
  Link relay;
  relay.id = NewLinkId();
  relay.kind = LinkKind::kRelay;
  relay.lan = false;
  relay.requester_id = "phone-42";
  // Calls Dispatch directly instead of going through a socket. The frames are in sent as soon as
  // it returns, and clearing first keeps the answers of one request apart from the next.
  auto ask = [&](uint16_t opcode, const Bytes& body) {
    sent.clear();
    std::vector<uint8_t> reply;
    Request request{{static_cast<uint16_t>(8 + body.size()), opcode, 77}, body, relay};
    Dispatch(request, reply);
    EXPECT_TRUE(reply.empty());  // the handlers answer through SendPeerReply
    return sent;
  };

  auto shared = ask(0x4001, ShareBody(0, 1, shared_ + "/sub", ""));
  // The frame length is 8 + 36 = 44, followed by the opcode and the id 77 of the request.
  EXPECT_EQ(shared, std::vector<Bytes>{Cat({{0, 44, 0x40, 0x01, 0, 0, 0, 77}, ShareReply(0, kPublicKey)})});
  // The folder rule of phones holds for relayed requests too.
  auto refused = ask(0x4001, ShareBody(0, 1, outside_, ""));
  EXPECT_EQ(refused, std::vector<Bytes>{Cat({{0, 44, 0x40, 0x01, 0, 0, 0, 77}, ShareReply(0xFFFF)})});
  EXPECT_EQ(ask(0x4008, AllSharesBody(0)).size(), 1u);
  // The frame length is 8 + 58 = 66.
  EXPECT_EQ(ask(0x4002, CancelBody(shared_ + "/sub", 0)),
            std::vector<Bytes>{Cat({{0, 66, 0x40, 0x02, 0, 0, 0, 77}, CancelReply(0)})});
  EXPECT_EQ(Rows(), 0);
  // The sender refers to the local vector, so it must be removed before the test returns.
  SetLinkSender(LinkKind::kRelay, {});
}

// A relayed reply must fit the relay's 16-bit length with its 134-byte wrapping, so a long share
// list is cut shorter on the relay than on a direct link.
TEST_F(ShareTest, ALongShareListFitsTheRelay) {
  // Lines of 250 bytes (248 + CR LF) after a 24-byte head: 262 fit a direct frame, 261 a relayed one.
  for (int i = 0; i < 270; ++i)
    AddRow("/p/" + std::to_string(1000 + i) + std::string(241, 'n'), "0", "", "KEY1");
  std::vector<Bytes> sent;
  SetLinkSender(LinkKind::kRelay, [&](const Link&, std::span<const uint8_t> bytes) {
    sent.emplace_back(bytes.begin(), bytes.end());
    return 0;
  });
  Link relay;
  relay.id = NewLinkId();
  relay.kind = LinkKind::kRelay;
  relay.lan = false;
  Bytes body = ListBody(0, "KEY1");
  std::vector<uint8_t> reply;
  Request request{{static_cast<uint16_t>(8 + body.size()), 0x4006, 5}, body, relay};
  Dispatch(request, reply);
  // Removed before the ASSERT below, which leaves the test at once on failure; the sender would
  // then still refer to the destroyed vector.
  SetLinkSender(LinkKind::kRelay, {});
  ASSERT_EQ(sent.size(), 1u);
  // 24 + 261 * 250 = 65274 bytes, and with the 134 of wrapping 65408, which fits 65535. One more
  // line would make 65658.
  EXPECT_EQ(sent[0].size(), 24u + 261 * 250);

  auto local = GuiAsk(0x4006, body);
  ASSERT_EQ(local.size(), 1u);
  // GuiAsk cuts off the 8-byte head, so it is added back. The frame is 65524 bytes; one more line
  // would make 65774, above 65535.
  EXPECT_EQ(local[0].size() + 8, 24u + 262 * 250);
}

}  // namespace
