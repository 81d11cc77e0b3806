// Transfers of a phone behind the relay, in the service process: listings wrapped packet by
// packet, downloads pushed to the stand-in server with its "cache full" answers, stop requests,
// uploads fetched from the server, and what happens when the server cannot be reached.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>

#include "common/wire.h"
#include "service/state/globals.h"
#include "service/pool/thread_pool.h"
#include "service/relay/relay_download.h"
#include "service/relay/relay_link.h"
#include "service/relay/relay_upload.h"
#include "service/transfer/download.h"
#include "service/transfer/link_stream.h"
#include "service/transfer/trans_session.h"
#include "service/transfer/upload.h"
#include "service/browse/browse.h"
#include "service/transport/dispatcher.h"
#include "tests/service/relay/relay_fixture.h"
#include "tests/support/bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/short_reads.h"
#include "tests/support/tcp_client.h"
#include "tests/support/transfer_service_tree.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void RegisterTransferHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    OS_RegFunction(GetShareInfo, 0x2002);
    OS_RegFunction(GetAllSubFile, 0x2003);
    OS_RegFunction(ReqUpLoadFile, 0x0001);
    OS_RegFunction(UpLoadFile, 0x0002);
    OS_RegFunction(OverUpLoadFile, 0x0003);
    OS_RegFunction(ReqDownLoadFile, 0x0004);
    OS_RegFunction(AllowDownLoadFile, 0x0005);
    OS_RegFunction(StopDownLoad, 0x100E);
    if (!g_ThreadPool) g_ThreadPool = ThreadPool_Create();
  });
}

class RelayTransferTest : public RelayTest {
 protected:
  void SetUp() override {
    RelayTest::SetUp();
    RegisterTransferHandlers();
    share_ = fs::canonical(dir_.Path()).string() + "/share";
    fs::create_directories(share_);
    Sql("insert into vd_share (path) values ('" + share_ + "');");
    g_ServiceTimes.relay_full_step = 5ms;
    g_ServiceTimes.fetch_pause = 50ms;
    g_ServiceTimes.fetch_backoff = 10ms;
    g_ServiceTimes.fetch_wait = 5ms;
    g_ServiceTimes.fetch_wait_limit = 40ms;
    StartTasks();
    ASSERT_TRUE(WaitFor([&] { return server_.RelayOpen(); }, 20s)) << Log();
  }
  virtual void StartTasks() {
    tasks_.Run(StartRecvInterLine);
    tasks_.Run(InterLineUpLoadFile);
  }
  void TearDown() override {
    EXPECT_TRUE(WaitFor([] { return GetDownLoadCount() == 0; }, 20s));
    RelayTest::TearDown();
  }

  std::string Share(const std::string& name) const { return share_ + "/" + name; }
  // Every push (taken or not) carries this PC's id and the phone's.
  void ExpectPushIds() {
    for (const auto& push : server_.Pushes()) {
      EXPECT_EQ(push.device_id, "device-0001");
      EXPECT_EQ(push.requester_id, phone_.Id());
    }
  }

  std::string share_;
};

TEST_F(RelayTransferTest, ListsFoldersPacketByPacket) {
  fs::create_directories(Share("nine/sub"));
  for (int i = 0; i < 8; ++i) WriteFile(Share("nine/f" + std::to_string(i)), std::string(i, 'x'));
  fs::create_directories(Share("empty"));

  auto listing = phone_.ListFolder(3, Share("nine"), true);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->lines_per_packet, (std::vector<uint32_t>{4, 4, 1}));
  EXPECT_EQ(listing->totals, (std::vector<uint32_t>{9, 9, 9}));
  ASSERT_EQ(listing->lines.size(), 9u);
  // Folders first, then files, each "time\ttype\tsize\tname".
  EXPECT_NE(listing->lines[0].find("\t0\t0\tsub"), std::string::npos) << listing->lines[0];
  std::set<std::string> files;
  for (size_t i = 1; i < listing->lines.size(); ++i)
    files.insert(listing->lines[i].substr(listing->lines[i].find('\t') + 1));
  std::set<std::string> expected;
  for (int i = 0; i < 8; ++i) expected.insert("1\t" + std::to_string(i) + "\tf" + std::to_string(i));
  EXPECT_EQ(files, expected);

  auto empty = phone_.ListFolder(4, Share("empty"), false);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->empty_size, 368u);
}

// A listing through the relay is refilled as the relay connection drains; a reply to a request
// read meanwhile comes after its last packet.
TEST_F(RelayTransferTest, ARelayedReplyWaitsBehindARunningListing) {
  g_TransferTimes.stream_low_water = 4 * 1024;
  g_TransferTimes.stream_high_water = 16 * 1024;
  fs::create_directories(Share("many"));
  for (int i = 0; i < 600; ++i)
    WriteFile(Share("many/a_rather_long_file_name_" + std::to_string(i)), "");

  ASSERT_TRUE(phone_.Send(0x2003, 1, phone::ListBody(Share("many"), true)));
  // Answered at once with an error reply, and leaves no session.
  ASSERT_TRUE(phone_.Send(0x0004, 2, phone::DownloadBody(Share("missing"))));
  auto listing = phone::ReadListing([&] { return phone_.NextFrame(); }, false);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->lines.size(), 600u);
  auto offer = phone::ReadOffer(phone_.NextFrame(), 2);
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->error, 4119);
  EXPECT_TRUE(WaitFor([] { return RunningLinkStreams() == 0; }, 10s));
}

// A relay that sends requests and reads nothing: the service keeps its output for the relay
// bounded, drops the connection once the relay has taken nothing of it for the stall time, frees
// what waited there, and connects again.
TEST_F(RelayTransferTest, ARelayThatReadsNothingIsHeldToABoundAndDropped) {
  g_ServiceTimes.relay_stall = 300ms;
  // About 1.3 MB of relayed packets per listing.
  fs::create_directories(Share("many"));
  const std::string long_name(200, 'n');
  for (int i = 0; i < 4000; ++i) WriteFile(Share("many/" + long_name + std::to_string(i)), "");
  // Share lists of 64 KiB, the most a relayed reply holds.
  for (int i = 0; i < 300; ++i)
    Sql("insert into vd_share (path) values ('/" + long_name + std::to_string(i) + "');");
  fs::create_directories(Share("few"));
  WriteFile(Share("few/one"), "1");

  struct Case {
    const char* what;
    Bytes request;  // a phone's local frame
    int count;      // over 30 MB of replies in all
  };
  const Case cases[] = {
      {"folder listings (streams)", MakeFrame(0x2003, 1, phone::ListBody(Share("many"), true)), 40},
      {"share lists (plain replies)", MakeFrame(0x2002, 2), 500},
  };
  int sessions = 1;
  for (const Case& c : cases) {
    server_.RelayReading(false);
    Bytes requests;
    for (int i = 0; i < c.count; ++i)
      requests = Cat({requests, Be16(static_cast<uint16_t>(134 + c.request.size())), Be16(412),
                      Be16(0x1009), Field(phone_.Id(), 64), Zeros(64), c.request});
    // Sent aside: once the service stops reading, the rest waits in the socket buffers, and the
    // send ends when the service drops the connection.
    auto sent = std::async(std::launch::async, [&] { return server_.RelaySendRaw(requests); });
    size_t most = 0;
    EXPECT_TRUE(WaitFor(
        [&] {
          most = std::max(most, InterLineBufferedBytes());
          return server_.RelaySessions() == sessions + 1 && server_.RelayOpen();
        },
        20s))
        << c.what << ", most buffered " << most;
    EXPECT_LE(most, size_t{16} << 20) << c.what;
    ++sessions;
    server_.RelayReading(true);
    sent.wait();
    // What waited for the old connection went with it.
    EXPECT_EQ(RunningLinkStreams(), 0u) << c.what;
    EXPECT_EQ(HeldLinkReplies().count, 0u) << c.what;

    // The new connection serves as before.
    RelayPhone other(server_, "relay-phone-" + std::to_string(sessions));
    auto listing = other.ListFolder(41, Share("few"), true);
    ASSERT_TRUE(listing) << c.what;
    EXPECT_EQ(listing->lines.size(), 1u) << c.what;
  }
  EXPECT_GE(CountLog("get an interline error, exits"), 2);
}

std::vector<uint32_t> Numbers(uint32_t first, uint32_t last) {
  std::vector<uint32_t> numbers;
  for (uint32_t n = first; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

TEST_F(RelayTransferTest, DownloadsByteExactThroughPushesWaitingWhileTheCacheIsFull) {
  struct Case {
    const char* what;
    size_t size;
    uint32_t offset;
    std::vector<uint16_t> answers;  // the server's first answers to pushes
    std::vector<uint32_t> numbers;
  };
  const Case cases[] = {
      {"cache full twice", 5500, 0, {0, 4116, 4116, 0}, {1, 2, 3, 4, 5, 6}},
      {"from offset 2500", 5500, 2500, {4116}, {3, 4, 5}},
      {"exactly 1000 bytes", 1000, 0, {}, {1}},
      {"empty file", 0, 0, {}, {}},
      // The file is read many packets at a time: numbers and data run on across reads.
      {"several reads", 129500, 0, {0, 4116}, Numbers(1, 130)},
      {"several reads from offset 70000", 129500, 70000, {}, Numbers(71, 130)},
  };
  uint32_t id = 40;
  for (const Case& c : cases) {
    const size_t pushes_before = server_.Pushes().size();
    const std::string path = Share("file" + std::to_string(id));
    const Bytes bytes = PatternBytes(c.size, id);
    WriteBytes(path, bytes);
    server_.ScriptPushResults(c.answers);

    auto offer = phone_.RequestDownload(++id, path);
    ASSERT_TRUE(offer) << c.what;
    EXPECT_EQ(offer->opcode, 0x1004) << c.what;
    EXPECT_EQ(offer->size, c.size) << c.what;
    EXPECT_EQ(offer->packets, (c.size + 999) / 1000) << c.what;
    auto received = phone_.AllowDownload(id, c.offset);
    ASSERT_TRUE(received) << c.what << Log();
    EXPECT_EQ(received->status, '0') << c.what;
    EXPECT_EQ(received->numbers, c.numbers) << c.what;
    EXPECT_EQ(received->data, Bytes(bytes.begin() + c.offset, bytes.end())) << c.what;

    // A push the server did not take is sent again unchanged.
    auto pushes = server_.Pushes();
    for (size_t i = pushes_before + 1; i < pushes.size(); ++i)
      if (pushes[i - 1].answered == 4116) {
        EXPECT_EQ(pushes[i].inner, pushes[i - 1].inner) << c.what;
      }
    ExpectPushIds();
    EXPECT_EQ(TransSessionCount(), 0u) << c.what;
  }
  EXPECT_GE(CountLog("server cash is full. time: 5, file"), 2);
}

// Short reads of the file must not shift the packets: a phone places packet n at its number.
TEST_F(RelayTransferTest, ShortFileReadsStillFillEveryPush) {
  const Bytes bytes = PatternBytes(3500, 8);
  const std::string path = Share("short");
  WriteBytes(path, bytes);
  SetDownloadReadv(short_reads::Readv);
  uint32_t id = 50;
  for (size_t cap : {size_t{1}, size_t{7}, size_t{999}}) {
    short_reads::g_Cap = cap;
    ASSERT_TRUE(phone_.RequestDownload(++id, path)) << cap;
    auto received = phone_.AllowDownload(id, 0);
    ASSERT_TRUE(received) << cap << Log();
    EXPECT_EQ(received->status, '0') << cap;
    EXPECT_EQ(received->numbers, (std::vector<uint32_t>{1, 2, 3, 4})) << cap;
    EXPECT_EQ(received->sizes, (std::vector<size_t>{1000, 1000, 1000, 500})) << cap;
    EXPECT_EQ(received->data, bytes) << cap;
  }
}

TEST_F(RelayTransferTest, AFailedDownloadEndsWithOverOne) {
  g_ServiceTimes.relay_full_limit = 50ms;
  struct Case {
    const char* what;
    std::vector<uint16_t> answers;
    uint16_t then;  // the answer after the scripted ones
    size_t taken;   // data packets the server took
  };
  const Case cases[] = {
      {"cache full past the limit", {0}, 4116, 1},
      {"push refused", {0, 0}, 7, 2},
  };
  uint32_t id = 60;
  for (const Case& c : cases) {
    const size_t pushes_before = server_.Pushes().size();
    const std::string path = Share("fail" + std::to_string(id));
    WriteBytes(path, PatternBytes(5000, id));
    ASSERT_TRUE(phone_.RequestDownload(++id, path)) << c.what;
    server_.ScriptPushResults(c.answers);
    server_.SetKnobs({.result = c.then});
    ASSERT_TRUE(phone_.Send(0x0005, id, phone::AllowBody(0)));
    ASSERT_TRUE(WaitFor(
        [&] {
          auto pushes = server_.Pushes();
          return pushes.size() > pushes_before && phone::Be16(pushes.back().inner, 2) == 0x1003;
        },
        20s))
        << c.what;
    server_.SetKnobs({});
    auto pushes = server_.Pushes();
    EXPECT_EQ(pushes.back().inner, Cat({{0, 12, 0x10, 0x03}, {0, 0, 0, static_cast<uint8_t>(id)},
                                        {'1', 0, 0, 0}}))
        << c.what;
    size_t taken = 0;
    for (size_t i = pushes_before; i < pushes.size(); ++i)
      taken += pushes[i].answered == 0 && pushes[i].inner.size() > 20;
    EXPECT_EQ(taken, c.taken) << c.what;
    (void)phone_.NewPushes();
  }
  EXPECT_GE(CountLog("time out."), 1);
}

TEST_F(RelayTransferTest, AStopRequestEndsARelayedDownload) {
  g_ServiceTimes.relay_full_limit = 10min;
  const std::string path = Share("big");
  WriteBytes(path, PatternBytes(20000, 3));
  ASSERT_TRUE(phone_.RequestDownload(70, path));
  // Three packets go through, then the cache stays full until the stop.
  server_.ScriptPushResults({0, 0, 0});
  server_.SetKnobs({.result = 4116});
  ASSERT_TRUE(phone_.Send(0x0005, 70, phone::AllowBody(0)));
  ASSERT_TRUE(WaitFor([&] { return server_.Count(0x100B) >= 6; }, 20s));
  EXPECT_EQ(GetDownLoadCount(), 1);

  ASSERT_TRUE(phone_.Send(0x100E, 70, {}));
  auto reply = phone_.NextFrame();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (Bytes{0, 9, 0x10, 0x0E, 0, 0, 0, 70, '0'}));
  ASSERT_TRUE(WaitFor([] { return GetDownLoadCount() == 0; }, 20s));
  EXPECT_FALSE(HasStopDownLoad(70));
  EXPECT_GE(CountLog("get cmd to stop download OK 70"), 1);
  // No download-over message: the phone asked for the end itself.
  for (const auto& push : server_.Pushes()) EXPECT_NE(phone::Be16(push.inner, 2), 0x1003);
  server_.SetKnobs({});
}

TEST_F(RelayTransferTest, UploadIsFetchedFromTheServerAndCompletesByteExact) {
  const std::string path = Share("incoming/up.bin");
  fs::create_directories(Share("incoming"));
  const Bytes bytes = PatternBytes(3500, 9);
  const std::string staged = dir_.Path() + "/staged";
  WriteBytes(staged, bytes);

  auto answer = phone_.Announce(80, 3500, phone::SampledMd5(staged), path);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->opcode, 0x1001);
  EXPECT_EQ(answer->offset, 0u);
  phone_.QueueUpload(80, bytes, true);
  // The session ends only after its files are settled.
  ASSERT_TRUE(WaitFor([&] { return TransSessionCount() == 0; }, 20s)) << Log();
  EXPECT_EQ(ReadBytes(path), bytes);
  EXPECT_FALSE(fs::exists(path + "vardel.rename"));
  EXPECT_FALSE(fs::exists(path + "vardel.renametmp"));
  EXPECT_EQ(server_.QueuedUploads(), 0u);
  for (const auto& fetch : server_.Requests(0x100C))
    EXPECT_EQ(fetch.raw, Cat({{0x00, 0x46, 0x01, 0x9C, 0x10, 0x0C}, Field("device-0001", 64)}));
}

TEST_F(RelayTransferTest, AnotherRelayedPhoneCannotTakeAnIdInUse) {
  const std::string path = Share("mine");
  WriteBytes(path, PatternBytes(2500, 8));
  RelayPhone other(server_, "relay-phone-0002");
  ASSERT_TRUE(phone_.RequestDownload(85, path));
  auto refused = other.RequestDownload(85, path);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->opcode, 0x1012);
  EXPECT_EQ(refused->error, 65535);
  auto received = phone_.AllowDownload(85, 0);
  ASSERT_TRUE(received) << Log();
  EXPECT_EQ(received->status, '0');
  EXPECT_EQ(received->data, ReadBytes(path));
}

TEST_F(RelayTransferTest, OnlyWholeUploadFramesAreServedFromAFetch) {
  // An upload session, so data has somewhere to go.
  const std::string path = Share("fetched.bin");
  const std::string staged = dir_.Path() + "/staged";
  WriteBytes(staged, Bytes(10, 'a'));
  ASSERT_TRUE(phone_.Announce(90, 10, phone::SampledMd5(staged), path));
  Link link;
  link.kind = LinkKind::kRelayUpload;

  Bytes data = MakeFrame(0x0002, 90, Cat({Zeros(12), Bytes(4, 'a')}));
  Bytes claims_more = data;
  claims_more[1] += 1;
  Bytes claims_less = data;
  claims_less[1] -= 1;
  struct Case {
    const char* what;
    Bytes frame;
    int served;
  };
  const Case cases[] = {
      {"upload data", data, 0},
      {"length above what came", claims_more, -1},
      {"length below what came", claims_less, -1},
      {"shorter than a header", Bytes{0, 6, 0, 2, 0, 0}, -1},
      {"a download request", MakeFrame(0x0004, 91, Zeros(356)), -1},
      {"a stop request", MakeFrame(0x100E, 90), -1},
      {"more upload data", MakeFrame(0x0002, 90, Cat({Zeros(12), Bytes(6, 'a')})), 0},
      {"upload end", MakeFrame(0x0003, 90, {0, 0, 0, 0}), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(DispatchFetchedFrame(c.frame, link), c.served) << c.what;
  // Only the whole data frames were written, and the download request made no session.
  EXPECT_EQ(ReadBytes(path), Bytes(10, 'a'));
  EXPECT_EQ(TransSessionCount(), 0u);
  EXPECT_GE(CountLog("fetched frame dropped"), 4);
}

TEST_F(RelayTransferTest, ADownloadWhoseServerCannotBeReachedLeavesNoSession) {
  const std::string path = Share("lost");
  WriteBytes(path, PatternBytes(3000, 5));
  ASSERT_TRUE(phone_.RequestDownload(95, path));
  EXPECT_EQ(TransSessionCount(), 1u);
  // The relay link stays, but new connections to the server are refused.
  server_.Refuse(true);
  ASSERT_TRUE(phone_.Send(0x0005, 95, phone::AllowBody(0)));
  EXPECT_TRUE(WaitFor([] { return TransSessionCount() == 0; }, 20s)) << Log();
  EXPECT_EQ(server_.Count(0x100B), 0u);
  server_.Refuse(false);
}

// The upload fetch alone, started by each test after its times are set, against a server that
// answers "nothing waiting" at once.
class RelayFetchTest : public RelayTransferTest {
 protected:
  void StartTasks() override {
    tasks_.Run(StartRecvInterLine);
    server_.SetKnobs({.fetch_hold = 0ms});
  }
  void StartFetching(std::chrono::milliseconds wait, std::chrono::milliseconds wait_limit,
                     std::chrono::milliseconds idle = 1h) {
    g_ServiceTimes.fetch_wait = wait;
    g_ServiceTimes.fetch_wait_limit = wait_limit;
    g_ServiceTimes.relay_upload_idle = idle;
    tasks_.Run(InterLineUpLoadFile);
  }
  // Announces a relayed upload of size bytes to name; its bytes.
  Bytes Announce(uint32_t id, const std::string& name, size_t size, uint32_t expected_offset = 0) {
    const Bytes bytes = PatternBytes(size, id);
    const std::string staged = dir_.Path() + "/staged" + std::to_string(id);
    WriteBytes(staged, bytes);
    auto answer = phone_.Announce(id, static_cast<uint32_t>(size), phone::SampledMd5(staged),
                                  Share(name));
    EXPECT_TRUE(answer && answer->opcode == 0x1001 && answer->offset == expected_offset);
    return bytes;
  }
  // Times between one fetch and the next, from the first.
  std::vector<std::chrono::milliseconds> FetchGaps() {
    auto fetches = server_.Requests(0x100C);
    std::vector<std::chrono::milliseconds> gaps;
    for (size_t i = 1; i < fetches.size(); ++i)
      gaps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(fetches[i].arrived -
                                                                          fetches[i - 1].arrived));
    return gaps;
  }
};

TEST_F(RelayFetchTest, FetchingEndsWithTheLastRelayedUploadWhateverElseIsOpen) {
  StartFetching(1ms, 20ms);
  // A LAN upload and a relayed download that is never allowed stay open throughout.
  Link lan;
  lan.id = NewLinkId();
  auto lan_upload = std::make_shared<TransSession>();
  lan_upload->owner = OwnerOf(lan);
  lan_upload->path = Share("lan.bin");
  lan_upload->partial_path = Share("lan.binvardel.rename");
  ASSERT_TRUE(PutTransSession(120, lan_upload));
  WriteBytes(Share("waiting"), PatternBytes(10, 1));
  ASSERT_TRUE(phone_.RequestDownload(121, Share("waiting")));

  const Bytes bytes = Announce(122, "relayed.bin", 2500);
  phone_.QueueUpload(122, bytes, true);
  EXPECT_TRUE(WaitFor(
      [&] { return fs::exists(Share("relayed.bin")) && server_.FetchConnectionsOpen() == 0; },
      20s))
      << Log();
  EXPECT_EQ(ReadBytes(Share("relayed.bin")), bytes);
  EXPECT_EQ(TransSessionCount(), 2u);
  for (uint32_t id : {120u, 121u}) TakeTransSession(id);
}

TEST_F(RelayFetchTest, NothingWaitingMakesTheFetchWaitLongerUpToItsLimit) {
  StartFetching(1ms, 8ms);
  Announce(123, "slow.bin", 1000);
  // Without a limit the thirtieth fetch would come after days.
  ASSERT_TRUE(WaitFor([&] { return server_.Count(0x100C) >= 30; }, 20s)) << Log();
  auto gaps = FetchGaps();
  for (size_t i = 0; i < 29; ++i) {
    auto least = std::min(std::chrono::milliseconds(1 << i), 8ms);
    EXPECT_GE(gaps[i], least) << "after fetch " << i + 1;
  }
  phone_.QueueUpload(123, {}, false);
  EXPECT_TRUE(WaitFor([] { return RelayUploadCount() == 0; }, 20s));
}

TEST_F(RelayFetchTest, DataStartsTheWaitAgainFromTheBeginning) {
  StartFetching(1ms, 1h);
  const Bytes bytes = Announce(124, "reset.bin", 2000);
  // Ten empty fetches: the wait has grown to about a second.
  ASSERT_TRUE(WaitFor([&] { return server_.Count(0x100C) >= 10; }, 20s)) << Log();
  const Bytes data(bytes.begin(), bytes.begin() + 1000);
  server_.QueueUpload(MakeFrame(0x0002, 124, Cat({Zeros(12), data})));
  // Eight more fetches after the data would take minutes if the wait went on growing.
  auto after_data = [&] {
    auto fetches = server_.Requests(0x100C);
    auto handed = std::find_if(fetches.begin(), fetches.end(),
                               [](const auto& fetch) { return fetch.handed_frame; });
    return handed == fetches.end() ? 0 : fetches.end() - handed - 1;
  };
  EXPECT_TRUE(WaitFor([&] { return after_data() >= 8; }, 20s)) << after_data();
  EXPECT_EQ(fs::file_size(Share("reset.binvardel.rename")), 1000u);
  phone_.QueueUpload(124, {}, false);
  EXPECT_TRUE(WaitFor([] { return RelayUploadCount() == 0; }, 20s));
}

TEST_F(RelayFetchTest, AQuietRelayedUploadIsClosedAndResumesLater) {
  StartFetching(1ms, 20ms, 200ms);
  const Bytes bytes = Announce(125, "quiet.bin", 3000);
  // What the upload got before its phone went quiet; no end message comes.
  std::ofstream(Share("quiet.binvardel.rename"), std::ios::binary | std::ios::app)
      .write(reinterpret_cast<const char*>(bytes.data()), 1000);
  ASSERT_TRUE(WaitFor(
      [&] { return RelayUploadCount() == 0 && server_.FetchConnectionsOpen() == 0; }, 20s))
      << Log();
  EXPECT_EQ(fs::file_size(Share("quiet.binvardel.rename")), 1000u);
  EXPECT_TRUE(fs::exists(Share("quiet.binvardel.renametmp")));
  EXPECT_GE(CountLog("relayed upload of " + Share("quiet.bin") + " idle, closed."), 1);
  Announce(125, "quiet.bin", 3000, 1000);
  EXPECT_TRUE(WaitFor([] { return RelayUploadCount() == 0; }, 20s));
}

}  // namespace
