// The transfer helpers in the service process: transfer log, media types, phone paths, final
// names, the session map, and a download whose link closes midway.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sqlite3.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "service/browse/browse.h"
#include "service/db/database.h"
#include "service/state/globals.h"
#include "service/session/session_state.h"
#include "service/transfer/download.h"
#include "service/transfer/link_stream.h"
#include "service/transfer/output_blocks.h"
#include "service/transfer/media_type.h"
#include "service/transfer/phone_path.h"
#include "service/transfer/trans_log.h"
#include "service/transfer/trans_session.h"
#include "service/transfer/transfer_times.h"
#include "service/transfer/upload_journal.h"
#include "service/transport/dispatcher.h"
#include "tests/support/local_server_thread.h"
#include "tests/support/child_process.h"
#include "tests/support/phone_transfer_client.h"
#include "tests/support/install_tree.h"
#include "tests/support/listing_reference.h"
#include "tests/support/short_reads.h"
#include "tests/support/tcp_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/transfer_service_tree.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class TransferUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(dir_.Path()).string();
    fs::create_directories(root_ + "/etc");
    Sql(ReadFile(VARDEL_SOURCE_DIR "/resources/schema.sql"));
    for (const char* d : {"share/sub", "outside", "pic/2013", "empty_default"})
      fs::create_directories(R(d));
    fs::create_directory_symlink(R("outside"), R("share/out"));
    Sql("insert into vd_share(path) values ('" + R("share") + "');");
    Sql("insert into vd_defshare values ('', '" + R("pic") + "', '', '', '', '');");
    Sql("insert into vd_user values ('me', 'pw');");
    g_DefaultEncoding = "en";
    OpenDatabase(root_ + "/etc/Vardel.db");
  }
  void TearDown() override { CloseDatabase(); }

  std::string R(const std::string& rel) const { return root_ + "/" + rel; }

  void Sql(const std::string& sql) { ExecSql(root_ + "/etc/Vardel.db", sql); }

  TempDir dir_;
  std::string root_;
};

// ---- transfer log ----

TEST_F(TransferUnitTest, TheLogKeepsTheNewestRowsInIdOrder) {
  std::string values;
  for (int i = 1; i <= 100; ++i)
    Sql("insert into vd_trans (type,status,file,size,time) values (0,0,'old" + std::to_string(i) +
        "',1,'t');");
  WriteTranLog("/x/empty", TransType::kDownload, 0);  // an empty file leaves no row
  WriteTranLog("/x/new", TransType::kDownload, 5000000000);

  std::vector<TransLogRow> rows;
  GetTransLog(rows);
  ASSERT_EQ(rows.size(), 51u);
  EXPECT_EQ(rows.front().file, "old51");
  EXPECT_EQ(rows.back().file, "/x/new");
  EXPECT_EQ(rows.back().type, 1);
  EXPECT_EQ(rows.back().size, 5000000000);  // 64-bit sizes survive
}

// ---- media types ----

TEST(MediaTypeTest, ExtensionTable) {
  struct Case {
    const char* name;
    int audio;  // IsMediaType(name, 0)
    int video;  // IsMediaType(name, 1)
  };
  const Case cases[] = {
      {"song.mp3", 0, 1},   {"SONG.Mp3", 0, 1}, {"song.mp3.txt", 1, 1}, {"mp3", 1, 1},
      {"clip.webm", 1, 0},  {"a.MID", 0, 1},    {"b.flac", 0, 1},       {"c.3gp", 1, 0},
      {"dir.x/readme", 1, 1}, {".mkv", 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsMediaType(c.name, kMediaAudio), c.audio) << c.name;
    EXPECT_EQ(IsMediaType(c.name, kMediaVideo), c.video) << c.name;
    EXPECT_EQ(IsMediaType(c.name, 2), 1) << c.name;
  }
}

TEST_F(TransferUnitTest, MediaScanOfDepthTwo) {
  fs::create_directories(R("m/only_empty_sub/inner"));
  fs::create_directories(R("m/only_text"));
  fs::create_directories(R("m/has_song"));
  WriteFile(R("m/only_text/a.txt"), "t");
  WriteFile(R("m/has_song/a.MP3"), "s");
  WriteFile(R("m/b.mp3"), "s");
  struct Case {
    FolderEntry entry;
    int audio;
    int video;
  };
  const Case cases[] = {
      {{0, 0, "", "only_empty_sub"}, 0, 0},  // any sub-folder is a hit
      {{0, 0, "", "only_text"}, 1, 1},
      {{0, 0, "", "has_song"}, 0, 1},
      {{1, 1, "", "b.mp3"}, 0, 1},
      {{1, 1, "", "missing.mp3"}, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScanMediaFiles(R("m"), c.entry, kMediaAudio, 2), c.audio) << c.entry.name;
    EXPECT_EQ(ScanMediaFiles(R("m"), c.entry, kMediaVideo, 2), c.video) << c.entry.name;
  }
}

// ---- phone paths ----

TEST_F(TransferUnitTest, PhonePathsBecomeLocalPathsOrAreRefused) {
  struct Case {
    std::string in;
    PhonePathState state;
    std::string path;
    int folder_check;  // CheckPhoneFolder
  };
  const Case cases[] = {
      {R("share/sub"), PhonePathState::kOk, R("share/sub"), 0},
      {R("share") + "\\sub\\.\\", PhonePathState::kOk, R("share/sub"), 0},
      {"$DEFAULT_PIC$/2013", PhonePathState::kOk, R("pic/2013"), 0},
      {"$DEFAULT_PIC$\\2013", PhonePathState::kOk, R("pic/2013"), 0},
      {"$DEFAULT_MUSIC$/x", PhonePathState::kEmpty, "", 4118},  // empty default folder
      {"", PhonePathState::kEmpty, "", 4118},
      {R("share/sub/../../outside"), PhonePathState::kOk, R("outside"), 4118},
      {R("share/out"), PhonePathState::kOk, R("share/out"), 4118},  // symlink out
      {"share/sub", PhonePathState::kOutside, "share/sub", 4118},   // relative
      {"/../../etc", PhonePathState::kOutside, "/../../etc", 4118},
      {R("share/nothing"), PhonePathState::kOk, R("share/nothing"), 4117},
  };
  for (const Case& c : cases) {
    PhonePath p = ConvertPhonePath(c.in);
    EXPECT_EQ(p.state, c.state) << c.in;
    EXPECT_EQ(p.path, c.path) << c.in;
    EXPECT_EQ(CheckPhoneFolder(p), c.folder_check) << c.in;
  }
}

TEST_F(TransferUnitTest, AFileSymlinkCannotLeadOutOfAShare) {
  WriteFile(R("outside/secret.txt"), "s");
  WriteFile(R("share/sub/plain.txt"), "p");
  fs::create_symlink(R("outside/secret.txt"), R("share/sub/secret_link"));
  fs::create_symlink(R("share/sub/plain.txt"), R("share/sub/inner_link"));
  struct Case {
    std::string file;
    int result;
    std::string resolved;
  };
  const Case cases[] = {
      {R("share/sub/plain.txt"), 0, R("share/sub/plain.txt")},
      {R("share/sub/inner_link"), 0, R("share/sub/plain.txt")},
      {R("share/sub/secret_link"), 4118, ""},
      {R("share/out/secret.txt"), 4118, ""},
      {R("outside/secret.txt"), 4118, ""},
      {R("share/sub/missing"), 0, ""},
  };
  for (const Case& c : cases) {
    std::string resolved;
    EXPECT_EQ(CheckPhoneFile(ConvertPhonePath(c.file), &resolved), c.result) << c.file;
    EXPECT_EQ(resolved, c.resolved) << c.file;
  }
}

TEST(ReadTextFieldTest, BoundedByFieldAndBody) {
  const uint8_t body[] = {'x', 'a', 'b', 0, 'c', 'd', 'e'};
  std::span<const uint8_t> span(body);
  EXPECT_EQ(ReadTextField(span, 1, 10), "ab");
  EXPECT_EQ(ReadTextField(span, 4, 2), "cd");     // no terminator in the field
  EXPECT_EQ(ReadTextField(span, 4, 100), "cde");  // the body ends first
  EXPECT_EQ(ReadTextField(span, 9, 5), "");
}

// ---- final names ----

TEST_F(TransferUnitTest, FinalNamesOfFinishedUploads) {
  fs::create_directories(R("share/v1.0"));
  struct Case {
    std::string target;
    std::vector<std::string> taken;
    std::string final_name;
  };
  const Case cases[] = {
      {R("share/a.jpg"), {}, R("share/a.jpg")},
      {R("share/a.jpg"), {"a.jpg"}, R("share/a.jpg.(0).jpg")},
      {R("share/a.jpg"), {"a.jpg", "a.jpg.(0).jpg"}, R("share/a.jpg.(1).jpg")},
      {R("share/noext"), {"noext"}, R("share/noext.(0)")},
      // A "." in a folder name is no extension.
      {R("share/v1.0/readme"), {"readme"}, R("share/v1.0/readme.(0)")},
  };
  for (const Case& c : cases) {
    std::string folder = fs::path(c.target).parent_path();
    for (const std::string& name : c.taken) WriteFile(folder + "/" + name, "old");
    std::string partial = c.target + kPartialSuffix;
    WriteFile(partial, "new");
    auto final_name = FinishUpload(partial, c.target);
    ASSERT_TRUE(final_name) << c.target;
    EXPECT_EQ(*final_name, c.final_name) << c.target;
    EXPECT_EQ(ReadFile(c.final_name), "new") << c.target;
    EXPECT_FALSE(fs::exists(partial));
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.is_regular_file()) fs::remove(entry.path());
  }
}

TEST_F(TransferUnitTest, JournalDecidesTheOffset) {
  Upload upload;
  upload.path = R("share/j.bin");
  upload.size = 10;
  upload.fingerprint[0] = 0xAB;
  CreateUploadJournal(upload);
  EXPECT_TRUE(upload.journal_new);
  EXPECT_EQ(fs::file_size(upload.journal), kJournalSize);
  EXPECT_EQ(GetUploadOffset(upload), 0u);

  WriteFile(upload.partial, "1234");
  Upload again = upload;
  CreateUploadJournal(again);
  EXPECT_FALSE(again.journal_new);
  EXPECT_EQ(GetUploadOffset(again), 4u);
  EXPECT_TRUE(again.journal_valid);

  // More kept than the whole file cannot be a part of it.
  WriteFile(upload.partial, "12345678901");
  EXPECT_EQ(GetUploadOffset(again), 0u);
  EXPECT_FALSE(again.journal_valid);

  Upload other = upload;
  other.fingerprint[0] = 0xCD;
  CreateUploadJournal(other);
  EXPECT_EQ(GetUploadOffset(other), 0u);
  EXPECT_FALSE(other.journal_valid);
}

// ---- sessions ----

Link TestLink(LinkKind kind, const std::string& requester = {}) {
  Link link;
  link.id = NewLinkId();
  link.kind = kind;
  link.requester_id = requester;
  return link;
}

SessionPtr TestSession(const Link& owner, const std::string& path,
                       const std::string& partial = {}) {
  auto session = std::make_shared<TransSession>();
  session->owner = OwnerOf(owner);
  session->path = path;
  session->partial_path = partial;
  return session;
}

TEST(TransSessionTest, AnIdBelongsToOnePhoneUntilItsSessionEnds) {
  const Link a = TestLink(LinkKind::kLocalTcp), b = TestLink(LinkKind::kLocalTcp);
  const Link relayed = TestLink(LinkKind::kRelay, "phone-1");
  const Link relayed_again = TestLink(LinkKind::kRelay, "phone-1");  // a new relay connection
  const Link other_relayed = TestLink(LinkKind::kRelay, "phone-2");
  struct Case {
    const char* what;
    uint32_t id;
    const Link& link;
    const char* path;  // of the new session
    bool taken;        // PutTransSession's answer
    const char* held;  // the path under the id afterwards
  };
  const Case cases[] = {
      {"a first request", 5, a, "a1", true, "a1"},
      {"another phone's request", 5, b, "b1", false, "a1"},
      {"the same link again", 5, a, "a2", true, "a2"},
      {"a relayed phone", 6, relayed, "r1", true, "r1"},
      {"another relayed phone", 6, other_relayed, "o1", false, "r1"},
      {"the same phone on a new relay connection", 6, relayed_again, "r2", true, "r2"},
      {"a direct link", 6, a, "a3", false, "r2"},
  };
  for (const Case& c : cases) {
    auto session = TestSession(c.link, c.path);
    session->file = UniqueFd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    SessionPtr before = FindTransSession(c.id);
    EXPECT_EQ(TransIdTakenByOther(c.id, OwnerOf(c.link)), !c.taken) << c.what;
    EXPECT_EQ(PutTransSession(c.id, session), c.taken) << c.what;
    ASSERT_NE(FindTransSession(c.id), nullptr) << c.what;
    EXPECT_EQ(FindTransSession(c.id)->path, c.held) << c.what;
    // A replaced session is closed; a refused request leaves the holder open.
    if (before) {
      EXPECT_EQ(static_cast<bool>(before->file), !c.taken) << c.what;
    }
  }

  // A closing link takes only its own sessions along.
  NotifyLinkClosed(a);
  EXPECT_EQ(FindTransSession(5), nullptr);
  EXPECT_NE(FindTransSession(6), nullptr);
  EXPECT_TRUE(PutTransSession(5, TestSession(b, "b")));
  EXPECT_NE(TakeTransSession(5), nullptr);
  EXPECT_NE(TakeTransSession(6), nullptr);
  EXPECT_EQ(TransSessionCount(), 0u);
}

// Data held across frames goes out in order with writev: runs longer than one writev takes, and
// a write the file takes only in part (a file size limit: what fits is written, then the
// failure is reported).
TEST(TransSessionTest, HeldDataIsWrittenInOrderUpToWhereTheFileStops) {
  struct Case {
    const char* name;
    size_t piece;      // bytes of each frame's data
    size_t pieces;     // frames in the run; the last one ends it
    long long limit;   // RLIMIT_FSIZE of the writer, 0 for none
  };
  const Case cases[] = {
      {"more pieces than one writev takes", 100, 2500, 0},
      {"large pieces", 60000, 40, 0},
      {"a file that stops inside a piece", 40000, 5, 150000},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    const std::vector<uint8_t> data = PatternBytes(c.piece * c.pieces, 7);
    // In a child of its own: the size limit must not hold for this process.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      if (c.limit > 0) {
        const rlimit limit{static_cast<rlim_t>(c.limit), static_cast<rlim_t>(c.limit)};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      TransSession session;
      session.file = UniqueFd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      bool written = true;
      for (size_t i = 0; i < c.pieces && written; ++i)
        written = session.AppendData({data.data() + i * c.piece, c.piece}, i + 1 < c.pieces);
      const bool expected = c.limit == 0 ? written : !written && errno == EFBIG;
      _exit(expected && session.unwritten.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const size_t expected_size = c.limit > 0 ? static_cast<size_t>(c.limit) : data.size();
    EXPECT_EQ(ReadBytes(path), std::vector<uint8_t>(data.begin(), data.begin() + expected_size));
  }
}

TEST(TransSessionTest, UploadsAreClosedByFingerprintOrPath) {
  const Link a = TestLink(LinkKind::kLocalTcp), b = TestLink(LinkKind::kLocalTcp);
  auto by_print = TestSession(a, "/s/x", "/s/xvardel.rename");
  by_print->fingerprint = "ff";
  ASSERT_TRUE(PutTransSession(1, by_print));
  ASSERT_TRUE(PutTransSession(2, TestSession(b, "/s/y", "/s/yvardel.rename")));
  ASSERT_TRUE(PutTransSession(3, TestSession(b, "/s/y")));  // a download of that path
  EXPECT_EQ(CloseSessionWithFingerprint("ff"), "/s/x");
  EXPECT_EQ(CloseSessionWithFingerprint("ff"), std::nullopt);
  EXPECT_EQ(CloseSessionsWithPath("/s/y"), std::vector<std::string>{"/s/y"});
  EXPECT_EQ(FindTransSession(2), nullptr);
  EXPECT_NE(TakeTransSession(3), nullptr);
}

TEST(TransSessionTest, OnlyQuietRelayedUploadsAreDropped) {
  const Link lan = TestLink(LinkKind::kLocalTcp), relayed = TestLink(LinkKind::kRelay, "phone-1");
  auto quiet = TestSession(relayed, "quiet", "quietvardel.rename");
  quiet->last_data = std::chrono::steady_clock::now() - 1h;
  auto quiet_lan = TestSession(lan, "lan", "lanvardel.rename");
  quiet_lan->last_data = std::chrono::steady_clock::now() - 1h;
  auto quiet_download = TestSession(relayed, "download");
  quiet_download->last_data = std::chrono::steady_clock::now() - 1h;
  ASSERT_TRUE(PutTransSession(1, quiet));
  ASSERT_TRUE(PutTransSession(2, quiet_lan));
  ASSERT_TRUE(PutTransSession(3, quiet_download));
  ASSERT_TRUE(PutTransSession(4, TestSession(relayed, "busy", "busyvardel.rename")));
  EXPECT_EQ(RelayUploadCount(), 2u);

  EXPECT_EQ(DropIdleRelayUploads(1min), std::vector<std::string>{"quiet"});
  EXPECT_EQ(RelayUploadCount(), 1u);
  EXPECT_EQ(TransSessionCount(), 3u);
  for (uint32_t id : {2, 3, 4}) EXPECT_NE(TakeTransSession(id), nullptr);
}

// ---- a download whose link closes ----

class StreamTest : public TransferUnitTest {
 protected:
  void SetUp() override {
    TransferUnitTest::SetUp();
    static std::once_flag once;
    std::call_once(once, [] { ASSERT_EQ(RegBusinessFun(), 0); });
    saved_ = g_TransferTimes;
    g_TransferTimes.stream_low_water = 4 * 1024;
    g_TransferTimes.stream_high_water = 16 * 1024;
    local_server_ = std::make_unique<LocalServerThread>();
    port_ = local_server_->Port();
  }
  void TearDown() override {
    local_server_.reset();
    SetDownloadReadv(nullptr);
    g_TransferTimes = saved_;
    TransferUnitTest::TearDown();
  }

  // A folder whose listing takes many packets.
  std::string ManyFiles(size_t count) {
    const std::string folder = R("share/many" + std::to_string(count));
    fs::create_directories(folder);
    for (size_t i = 0; i < count; ++i)
      WriteFile(folder + "/a_file_with_a_rather_long_name_" + std::to_string(i), "x");
    return folder;
  }

  TransferTimes saved_;
  std::unique_ptr<LocalServerThread> local_server_;
  int port_ = 0;
};

// What a phone reads, frame by frame, sorted out by request.
struct Reading {
  std::vector<std::string> order;  // one entry per reply: "download 5", "listing 7", "heartbeat 9"
  std::map<uint32_t, size_t> packets;
  std::map<uint32_t, uint32_t> lines_left;
  std::map<uint32_t, std::vector<uint8_t>> data;

  // Takes one frame; false for one that belongs to no reply in progress.
  bool Take(const std::vector<uint8_t>& frame) {
    const uint16_t opcode = phone::Be16(frame, 2);
    const uint32_t id = phone::Be32(frame, 4);
    auto begin = [&](const std::string& what) {
      const std::string entry = what + " " + std::to_string(id);
      if (order.empty() || order.back() != entry) order.push_back(entry);
    };
    switch (opcode) {
      case 0x1002:
        begin("download");
        ++packets[id];
        data[id].insert(data[id].end(), frame.begin() + 20, frame.end());
        return true;
      case 0x1003:
        begin("download");
        order.back() += frame[8] == '0' ? " over" : " failed";
        return true;
      case 0x2003: {
        begin("listing");
        auto [left, first] = lines_left.try_emplace(id, phone::Be32(frame, 12));
        left->second -= phone::Be32(frame, 8);
        if (left->second == 0) order.back() += " over";
        return true;
      }
      case 0x8888:
        begin("heartbeat");
        return frame.size() == 12;
      default:
        return false;
    }
  }
};

// A reply to a request read while a long reply runs on the link comes after its last packet.
TEST_F(StreamTest, RepliesWaitBehindTheLongReplyRunningBeforeThem) {
  WriteBytes(R("share/long.bin"), PatternBytes(1024 * 1024, 6));
  const std::string folder = ManyFiles(600);
  phone::PhoneTransferClient phone(port_);
  ASSERT_EQ(phone.DeviceLogin("me", "pw"), 0);
  ASSERT_TRUE(phone.RequestDownload(5, R("share/long.bin")));
  struct Case {
    const char* what;
    std::vector<uint8_t> first;  // the long reply's request
    std::string long_reply;
  };
  const Case cases[] = {
      {"download", MakeFrame(0x0005, 5, phone::AllowBody(0)), "download 5 over"},
      {"listing", MakeFrame(0x2003, 7, phone::ListBody(folder, true)), "listing 7 over"},
  };
  for (const Case& c : cases) {
    // Both requests in one write: the heartbeat is read while the long reply has only begun.
    std::vector<uint8_t> both = c.first;
    const std::vector<uint8_t> heartbeat = MakeFrame(0x8888, 9, {1});
    both.insert(both.end(), heartbeat.begin(), heartbeat.end());
    ASSERT_TRUE(phone.Tcp().Send(both)) << c.what;
    Reading reading;
    while (reading.order.empty() || reading.order.back() != "heartbeat 9") {
      auto frame = phone.RecvFrame();
      ASSERT_TRUE(frame) << c.what;
      ASSERT_TRUE(reading.Take(*frame)) << c.what;
    }
    EXPECT_EQ(reading.order, (std::vector<std::string>{c.long_reply, "heartbeat 9"})) << c.what;
  }
  // Every block the replies were written into has been sent and given back.
  EXPECT_TRUE(
      WaitFor([] { return RunningLinkStreams() == 0 && CountOutputBlocks().in_use == 0; }, 10s));
}

// The heartbeat is taken while a download runs (the mobile-link indicator and the server switch
// look at its time), though its answer waits behind the download.
TEST_F(StreamTest, AHeartbeatIsTakenWhileADownloadRuns) {
  WriteFile(R("share/big.bin"), "");
  fs::resize_file(R("share/big.bin"), 512 * 1024 * 1024);  // far more than the socket buffers
  SetLastHBTime("");
  auto phone = std::make_unique<phone::PhoneTransferClient>(port_);
  ASSERT_EQ(phone->DeviceLogin("me", "pw"), 0);
  ASSERT_TRUE(phone->RequestDownload(1, R("share/big.bin")));
  ASSERT_TRUE(phone->Send(0x0005, 1, phone::AllowBody(0)));
  ASSERT_TRUE(phone->RecvFrame());
  ASSERT_TRUE(phone->Send(0x8888, 2, {1}));
  EXPECT_TRUE(WaitFor([] { return !GetLastHBTime().empty(); }, 10s));
  EXPECT_EQ(RunningLinkStreams(), 1u);
  phone.reset();
  EXPECT_TRUE(
      WaitFor([] { return RunningLinkStreams() == 0 && HeldLinkReplies().count == 0; }, 10s));
}

// A phone that asks and asks without reading: the service stops reading its requests while a
// second long reply or too many replies wait, and answers them all, in order, once it reads.
TEST_F(StreamTest, APhoneThatAsksWithoutReadingIsReadNoFurther) {
  g_TransferTimes.held_replies = 8;
  const std::vector<uint8_t> bytes = PatternBytes(1024 * 1024, 7);
  WriteBytes(R("share/long.bin"), bytes);
  const std::string folder = ManyFiles(300);
  phone::PhoneTransferClient phone(port_);
  ASSERT_EQ(phone.DeviceLogin("me", "pw"), 0);
  ASSERT_TRUE(phone.RequestDownload(1, R("share/long.bin")));

  std::vector<uint8_t> requests = MakeFrame(0x0005, 1, phone::AllowBody(0));
  std::vector<std::string> expected = {"download 1 over"};
  auto add = [&](const std::vector<uint8_t>& frame, const std::string& reply) {
    requests.insert(requests.end(), frame.begin(), frame.end());
    expected.push_back(reply);
  };
  for (uint32_t id = 100; id < 120; ++id)
    add(MakeFrame(0x2003, id, phone::ListBody(folder, true)),
        "listing " + std::to_string(id) + " over");
  for (uint32_t id = 200; id < 500; ++id)
    add(MakeFrame(0x8888, id, {1}), "heartbeat " + std::to_string(id));
  ASSERT_TRUE(phone.Tcp().Send(requests));

  Reading reading;
  size_t most_streams = 0, most_held = 0;
  while (reading.order.empty() || reading.order.back() != expected.back()) {
    most_streams = std::max(most_streams, RunningLinkStreams());
    most_held = std::max(most_held, HeldLinkReplies().count);
    auto frame = phone.RecvFrame();
    ASSERT_TRUE(frame);
    ASSERT_TRUE(reading.Take(*frame));
  }
  EXPECT_EQ(reading.order, expected);
  EXPECT_TRUE(reading.data[1] == bytes);
  EXPECT_LE(most_streams, 2u);  // the one being sent and one waiting
  EXPECT_LE(most_held, 8u);
  EXPECT_TRUE(
      WaitFor([] { return RunningLinkStreams() == 0 && HeldLinkReplies().count == 0; }, 10s));
}

TEST_F(StreamTest, AClosedLinkEndsItsDownload) {
  // Far more than the socket buffers hold, so the download is still running when the link goes.
  WriteFile(R("share/big.bin"), "");
  fs::resize_file(R("share/big.bin"), 512 * 1024 * 1024);
  auto phone = std::make_unique<phone::PhoneTransferClient>(port_);
  ASSERT_EQ(phone->DeviceLogin("me", "pw"), 0);
  ASSERT_TRUE(phone->RequestDownload(1, R("share/big.bin")));
  ASSERT_TRUE(phone->Send(0x0005, 1, phone::AllowBody(0)));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(phone->RecvFrame());
  EXPECT_EQ(GetDownLoadCount(), 1);
  EXPECT_EQ(RunningLinkStreams(), 1u);
  phone.reset();
  // The blocks the output still held come back with the connection.
  EXPECT_TRUE(WaitFor(
      [] {
        return GetDownLoadCount() == 0 && RunningLinkStreams() == 0 &&
               CountOutputBlocks().in_use == 0;
      },
      10s));
  // Not finished: no log row.
  std::vector<TransLogRow> rows;
  GetTransLog(rows);
  EXPECT_TRUE(rows.empty());
}

// ---- listings built off the loop ----

// Holds every listing build at its start until released; the test sees when one waits there.
// The state is shared with the hook, which a builder may still be leaving when the gate goes.
class BuildGate {
 public:
  BuildGate() {
    SetListingBuildHook([state = state_] {
      std::unique_lock lock(state->mutex);
      ++state->entered;
      state->changed.notify_all();
      state->changed.wait(lock, [&] { return state->released; });
    });
  }
  ~BuildGate() {
    Release();
    SetListingBuildHook({});
  }
  bool WaitEntered() {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, 10s, [this] { return state_->entered > 0; });
  }
  void Release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// While a listing is built, other connections are answered and the listing's own link goes on
// taking requests; the answers there still come after the listing's last packet.
TEST_F(StreamTest, WhileAListingIsBuiltTheLoopServesOnAndTheLinkKeepsItsOrder) {
  const std::string folder = ManyFiles(600);
  phone::PhoneTransferClient phone(port_), other(port_);
  ASSERT_EQ(phone.DeviceLogin("me", "pw"), 0);
  ASSERT_EQ(other.DeviceLogin("me", "pw"), 0);
  BuildGate gate;
  std::vector<uint8_t> both = MakeFrame(0x2003, 7, phone::ListBody(folder, true));
  const std::vector<uint8_t> heartbeat = MakeFrame(0x8888, 9, {1});
  both.insert(both.end(), heartbeat.begin(), heartbeat.end());
  ASSERT_TRUE(phone.Tcp().Send(both));
  ASSERT_TRUE(gate.WaitEntered());
  // The heartbeat behind the listing is taken; its answer waits.
  EXPECT_TRUE(WaitFor([] { return HeldLinkReplies().count == 1; }, 10s));
  ASSERT_TRUE(other.Send(0x8888, 3, {1}));
  auto answer = other.RecvFrame();
  ASSERT_TRUE(answer);
  EXPECT_EQ(phone::Be16(*answer, 2), 0x8888);
  EXPECT_EQ(phone::Be32(*answer, 4), 3u);

  gate.Release();
  Reading reading;
  while (reading.order.empty() || reading.order.back() != "heartbeat 9") {
    auto frame = phone.RecvFrame();
    ASSERT_TRUE(frame);
    ASSERT_TRUE(reading.Take(*frame));
  }
  EXPECT_EQ(reading.order, (std::vector<std::string>{"listing 7 over", "heartbeat 9"}));
  EXPECT_TRUE(
      WaitFor([] { return RunningLinkStreams() == 0 && HeldLinkReplies().count == 0; }, 10s));
}

// A link that ends while its listing is built (the phone goes, or the whole server stops) gets
// nothing, and the builder goes on to serve the next listing.
TEST_F(StreamTest, ALinkThatEndsWhileItsListingIsBuiltGetsNothing) {
  const std::string folder = ManyFiles(300);
  struct Case {
    const char* what;
    bool stop_server;
  };
  for (const Case& c : {Case{"the phone closes", false}, Case{"the server stops", true}}) {
    auto phone = std::make_unique<phone::PhoneTransferClient>(port_);
    ASSERT_EQ(phone->DeviceLogin("me", "pw"), 0) << c.what;
    {
      BuildGate gate;
      ASSERT_TRUE(phone->Send(0x2003, 7, phone::ListBody(folder, true))) << c.what;
      ASSERT_TRUE(gate.WaitEntered()) << c.what;
      EXPECT_EQ(MakingReplies(), 1u) << c.what;
      if (c.stop_server)
        local_server_.reset();
      else
        phone.reset();
      EXPECT_TRUE(WaitFor([] { return RunningLinkStreams() == 0; }, 10s)) << c.what;
    }
    EXPECT_TRUE(WaitFor([] { return MakingReplies() == 0; }, 10s)) << c.what;
    if (c.stop_server) {
      EXPECT_FALSE(phone->RecvFrame()) << "the connection ends with no packet";
      local_server_ = std::make_unique<LocalServerThread>();
      port_ = local_server_->Port();
    }
    phone::PhoneTransferClient next(port_);
    ASSERT_EQ(next.DeviceLogin("me", "pw"), 0) << c.what;
    auto listing = next.ListFolder(8, folder, true);
    ASSERT_TRUE(listing) << c.what;
    EXPECT_EQ(listing->lines.size(), 300u) << c.what;
  }
}

// A folder far larger than the link's output arrives whole, each line as the folder was always
// listed: sizes and times of their own, links, hidden names left out.
TEST_F(StreamTest, AHugeFolderArrivesWholeLineForLine) {
  const std::string folder = R("share/huge");
  fs::create_directories(folder + "/sub");
  constexpr int kFiles = 20000;
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = folder + "/file " + std::to_string(i) + (i % 7 == 0 ? "\t.txt" : "");
    WriteFile(path, std::string(i % 13, 'x'));
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(1300000000 + i * 7919), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  fs::create_symlink("sub", folder + "/link_to_sub");
  fs::create_symlink("file 1", folder + "/link_to_file");
  fs::create_symlink("missing", folder + "/dangling");
  WriteFile(folder + "/.hidden", "h");
  WriteFile(folder + "/up.vardel.rename", "partial");

  std::vector<std::string> expected;
  for (const ReferenceEntry& entry : ReferenceListing(folder)) {
    std::string line = ReferenceLine(entry);
    expected.push_back(line.substr(0, line.size() - 2));
  }
  ASSERT_EQ(expected.size(), kFiles + 3u);
  phone::PhoneTransferClient phone(port_);
  ASSERT_EQ(phone.DeviceLogin("me", "pw"), 0);
  auto listing = phone.ListFolder(4, folder, true);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->lines, expected);
  ASSERT_EQ(listing->lines_per_packet.size(), (expected.size() + 3) / 4);
  for (size_t i = 0; i + 1 < listing->lines_per_packet.size(); ++i)
    ASSERT_EQ(listing->lines_per_packet[i], 4u) << i;
  for (uint32_t total : listing->totals) ASSERT_EQ(total, expected.size());
}

// Short reads of the file must not shift the packets: a phone places packet n at its number.
TEST_F(StreamTest, ShortFileReadsStillFillEveryPacket) {
  const std::vector<uint8_t> bytes = PatternBytes(5500, 4);
  WriteBytes(R("share/short.bin"), bytes);
  phone::PhoneTransferClient phone(port_);
  ASSERT_EQ(phone.DeviceLogin("me", "pw"), 0);
  struct Case {
    size_t cap;  // most bytes one read gives
    uint32_t offset;
  };
  const Case cases[] = {{1, 0}, {7, 0}, {999, 0}, {1001, 2500}, {4099, 0}};
  SetDownloadReadv(short_reads::Readv);
  uint32_t id = 10;
  for (const Case& c : cases) {
    short_reads::g_Cap = c.cap;
    ASSERT_TRUE(phone.RequestDownload(++id, R("share/short.bin"))) << c.cap;
    auto got = phone.AllowDownload(id, c.offset);
    ASSERT_TRUE(got) << c.cap;
    EXPECT_EQ(got->status, '0') << c.cap;
    const size_t packets = (bytes.size() - c.offset + 999) / 1000;
    ASSERT_EQ(got->sizes.size(), packets) << c.cap;
    for (size_t i = 0; i < packets; ++i) {
      EXPECT_EQ(got->numbers[i], c.offset / 1000 + 1 + i) << c.cap;
      if (i + 1 < packets) {
        EXPECT_EQ(got->sizes[i], 1000u) << c.cap << " packet " << i;
      }
    }
    EXPECT_EQ(got->data, std::vector<uint8_t>(bytes.begin() + c.offset, bytes.end())) << c.cap;
  }
}

}  // namespace
