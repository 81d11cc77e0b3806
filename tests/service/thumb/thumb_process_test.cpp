// VardelClient as a whole, in a temporary installation tree: a phone on the LAN, a phone behind
// the stand-in relay and a phone over a punched UDT channel ask for thumbnails and folder covers. Replies are read byte by byte
// from the protocol tables; the thumbnails are checked with djpeg and rdjpgcom.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/service/relay/relay_phone.h"
#include "tests/service/thumb/picture_tools.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_device_server.h"
#include "tests/support/fake_p2p_server.h"
#include "tests/support/tcp_client.h"
#include "tests/support/transfer_service_tree.h"
#include "tests/support/udt_phone.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using phone::Be16;
using phone::Be32;
using phone::Bytes;

namespace {

// Lays out a thumbnail request: width and height big-endian in bytes 0 to 3, then the path. At
// most 255 bytes of path are copied, so it ends by byte 258 and the zeros after it terminate it.
Bytes ThumbBody(uint16_t width, uint16_t height, const std::string& path) {
  Bytes body(360, 0);
  body[0] = static_cast<uint8_t>(width >> 8);
  body[1] = static_cast<uint8_t>(width);
  body[2] = static_cast<uint8_t>(height >> 8);
  body[3] = static_cast<uint8_t>(height);
  std::copy(path.begin(), path.begin() + std::min<size_t>(path.size(), 255), body.begin() + 4);
  return body;
}

// An empty fault means that the frames were well formed up to the status message; only then do the
// other fields describe a complete answer.
struct ThumbAnswer {
  Bytes thumb;
  std::vector<size_t> chunk_sizes;
  std::optional<uint16_t> status;
  std::string fault;  // what was wrong with the frames, if anything
};

// Reads chunks (16-byte header, then data) up to the 12-byte status message.
ThumbAnswer ReadThumbAnswer(const std::function<std::optional<Bytes>()>& next, uint32_t id) {
  ThumbAnswer answer;
  // An empty result from next, such as a receive that got nothing, ends the loop and leaves the
  // "no status message" fault.
  while (auto frame = next()) {
    const Bytes& f = *frame;
    // The size test comes first because the length and id are read from the first eight bytes. The
    // id must be that of the request, so a frame left over from another request counts as a fault.
    if (f.size() < 8 || Be16(f, 0) != f.size() || Be32(f, 4) != id) {
      answer.fault = "bad frame header";
      return answer;
    }
    if (Be16(f, 2) == 0x3002) {
      if (f.size() != 12 || f[10] != 0 || f[11] != 0) answer.fault = "bad status message";
      answer.status = Be16(f, 8);
      return answer;
    }
    // For a frame under 16 bytes this subtraction wraps to a huge number. That is harmless, as the
    // size is tested below before n or the field at byte 12 is used.
    const size_t n = f.size() - 16;
    // The field at byte 12 is the chunk's offset and must equal the bytes gathered so far: after
    // two chunks of 1000 the third must say 2000. Gaps, repeats and reordering are all caught this
    // way.
    if (Be16(f, 2) != 0x3001 || f.size() < 17 || n > 1000 || Be32(f, 12) != answer.thumb.size()) {
      answer.fault = "bad chunk";
      return answer;
    }
    answer.thumb.insert(answer.thumb.end(), f.begin() + 16, f.end());
    answer.chunk_sizes.push_back(n);
    // A total that is too small is noted without returning, so the frames that follow are still
    // read from the connection.
    if (Be32(f, 8) < answer.thumb.size()) answer.fault = "total below the bytes sent";
  }
  answer.fault = "no status message";
  return answer;
}

// A picture that does not compress to nothing, so its thumbnails take several chunks.
Bytes NoisyPicture(const std::string& dir, int width, int height) {
  return pictures::MakeJpeg(dir, width, height, [](int x, int y) {
    // Hashing the coordinates gives noise that is the same on every run, so sizes and chunk counts
    // do not vary between runs.
    uint32_t h = static_cast<uint32_t>(x * 73856093u ^ y * 19349663u);
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return pictures::Rgb{uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16)};
  });
}

class ThumbProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes googletest skip the test body, so the tests can use phone_
    // without checking it.
    ASSERT_TRUE(service_.Start()) << service_.Log();
    phone_ = service_.Phone();
    ASSERT_NE(phone_, nullptr) << service_.Log();
  }

  // Sends one request and reads its whole answer before returning, so requests made through Ask
  // never overlap on phone_.
  ThumbAnswer Ask(uint32_t id, const Bytes& body) {
    EXPECT_TRUE(phone_->Send(0x3001, id, body));
    return ReadThumbAnswer([&] { return phone_->RecvFrame(); }, id);
  }
  ThumbAnswer Ask(uint32_t id, uint16_t width, uint16_t height, const std::string& path) {
    return Ask(id, ThumbBody(width, height, path));
  }
  std::string Uri(const Bytes& thumb) {
    auto facts = pictures::ReadFacts(work_.Path(), thumb);
    if (!facts || facts->comments.empty()) return {};
    return facts->comments[0].second;
  }

  // Members are destroyed in reverse order: the phone goes first, then the service it talks to,
  // then the working directory.
  TempDir work_;
  TransferServiceTree service_;
  std::unique_ptr<phone::PhoneTransferClient> phone_;
};

TEST_F(ThumbProcessTest, SharedPicturesGiveThumbnailsOfTheSizeAskedFor) {
  WriteBytes(service_.Share("photo.jpg"), NoisyPicture(work_.Path(), 640, 480));
  std::vector<std::vector<uint32_t>> rows(30, std::vector<uint32_t>(50, 0x3366CC));
  WriteBytes(service_.Share("scan.BMP"), pictures::MakeBmp({.rows = rows}));
  fs::create_directories(service_.Default("pic"));
  WriteBytes(service_.Default("pic") + "/phone.jpg", NoisyPicture(work_.Path(), 90, 60));
  struct Case {
    uint16_t w, h;
    std::string path;
    int want_w, want_h;
    std::string real;  // the picture the comments name
  };
  // Each side is limited on its own, without keeping the proportions: 1000x50 asked of a 640x480
  // picture gives 640x50, and 500x500 of the 50x30 one gives 50x30. A side of 0 becomes 1.
  const Case cases[] = {
      {320, 240, service_.Share("photo.jpg"), 320, 240, service_.Share("photo.jpg")},
      {0, 0, service_.Share("photo.jpg"), 1, 1, service_.Share("photo.jpg")},
      {1000, 50, service_.Share("photo.jpg"), 640, 50, service_.Share("photo.jpg")},
      {20, 10, service_.Share("scan.BMP"), 20, 10, service_.Share("scan.BMP")},
      {500, 500, service_.Share("scan.BMP"), 50, 30, service_.Share("scan.BMP")},
      {45, 30, "$DEFAULT_PIC$\\phone.jpg", 45, 30, service_.Default("pic") + "/phone.jpg"},
  };
  uint32_t id = 100;
  for (const Case& c : cases) {
    ThumbAnswer answer = Ask(++id, c.w, c.h, c.path);
    // Fatal, unlike the status check, because the steps below decode the thumbnail and need a
    // complete one.
    ASSERT_EQ(answer.fault, "") << c.path;
    EXPECT_EQ(answer.status, 0) << c.path;
    // Only the last chunk may be short. Writing i + 1 < size() keeps the loop from running when
    // there are no chunks, where size() - 1 would wrap.
    for (size_t i = 0; i + 1 < answer.chunk_sizes.size(); ++i) EXPECT_EQ(answer.chunk_sizes[i], 1000u);
    auto decoded = pictures::DecodeJpeg(work_.Path(), answer.thumb);
    ASSERT_TRUE(decoded) << c.path;
    EXPECT_EQ(decoded->width, c.want_w) << c.path << " " << c.w;
    EXPECT_EQ(decoded->height, c.want_h) << c.path << " " << c.h;
    // The comment must name the resolved path: the request with $DEFAULT_PIC$ and a backslash has
    // to come back as the real file in the default folder.
    EXPECT_EQ(Uri(answer.thumb), "file://" + c.real) << c.path;
  }
}

TEST_F(ThumbProcessTest, NoThumbnailGivesStatusOneAndNoChunk) {
  const Bytes good = NoisyPicture(work_.Path(), 64, 48);
  WriteBytes(service_.Share("good.jpg"), good);
  WriteBytes(service_.Share("corrupt.jpg"), Bytes(good.begin(), good.begin() + good.size() / 2));
  // A valid picture of 2x1 pixels, so only the mixed-case extension can be the reason for the
  // refusal; the test above gets a thumbnail from a file named .BMP.
  WriteBytes(service_.Share("capital.Bmp"), pictures::MakeBmp({.rows = {{0xFF0000, 0x00FF00}}}));
  WriteBytes(service_.Outside("secret.jpg"), good);
  // Broken outside: were it decoded, its failure would be logged.
  WriteBytes(service_.Outside("broken.jpg"), Bytes(good.begin(), good.begin() + 100));
  // The link's target is a good picture, so a thumbnail here would mean that the link was followed
  // out of the share.
  fs::create_symlink(service_.Outside("secret.jpg"), service_.Share("link.jpg"));
  fs::create_directories(service_.Share("no_jpg"));
  WriteBytes(service_.Share("no_jpg/notes.txt"), Bytes(10, 'x'));
  fs::create_directories(service_.Share("bad_cover"));
  WriteBytes(service_.Share("bad_cover/cover.jpg"), Bytes(good.begin(), good.begin() + 200));
  WriteBytes(service_.Share("bad_cover/fine.jpg"), good);  // not tried: cover.jpg is there
  // With a good cover.jpg outside, the request for that folder's cover can fail only because of
  // where the folder lies.
  fs::copy_file(service_.Share("good.jpg"), service_.Outside("cover.jpg"));

  Bytes short_body = ThumbBody(16, 16, service_.Share("good.jpg"));
  // One byte below the 360 of a full request; its path names a good picture, so the length alone
  // must cause status 1.
  short_body.resize(359);
  struct Case {
    const char* name;
    Bytes body;
  };
  const Case cases[] = {
      {"missing", ThumbBody(16, 16, service_.Share("missing.jpg"))},
      {"outside the shares", ThumbBody(16, 16, service_.Outside("secret.jpg"))},
      {"broken outside the shares", ThumbBody(16, 16, service_.Outside("broken.jpg"))},
      {"climbing out", ThumbBody(16, 16, service_.Share("../outside/secret.jpg"))},
      {"symlink out of the share", ThumbBody(16, 16, service_.Share("link.jpg"))},
      {"corrupt", ThumbBody(16, 16, service_.Share("corrupt.jpg"))},
      {"BMP named .Bmp", ThumbBody(16, 16, service_.Share("capital.Bmp"))},
      {"a folder", ThumbBody(16, 16, service_.Share())},
      {"empty path", ThumbBody(16, 16, "")},
      {"body one byte short", short_body},
      {"cover of a folder outside", ThumbBody(16, 16, service_.Outside("$COVER$"))},
      {"cover of a missing folder", ThumbBody(16, 16, service_.Share("gone/$COVER$"))},
      {"cover without pictures", ThumbBody(16, 16, service_.Share("no_jpg/$COVER$"))},
      {"corrupt cover.jpg", ThumbBody(16, 16, service_.Share("bad_cover/$COVER$"))},
  };
  uint32_t id = 200;
  for (const Case& c : cases) {
    ThumbAnswer answer = Ask(++id, c.body);
    // Non-fatal checks let the remaining cases run and be reported after one fails.
    EXPECT_EQ(answer.fault, "") << c.name;
    EXPECT_EQ(answer.status, 1) << c.name;
    EXPECT_TRUE(answer.chunk_sizes.empty()) << c.name;
  }
  // The service is still there and serves the next request.
  ThumbAnswer after = Ask(++id, 16, 12, service_.Share("good.jpg"));
  EXPECT_EQ(after.status, 0);
  EXPECT_FALSE(after.thumb.empty());
  // Nothing outside the shares was opened as a picture.
  EXPECT_EQ(service_.Log().find("open jpeg " + service_.Outside()), std::string::npos) << service_.Log();
}

TEST_F(ThumbProcessTest, CoverIsCoverJpgElseTheFirstJpgByNameThatYieldsOne) {
  const Bytes good = NoisyPicture(work_.Path(), 64, 48);
  fs::create_directories(service_.Share("with_cover"));
  WriteBytes(service_.Share("with_cover/a.jpg"), good);
  WriteBytes(service_.Share("with_cover/cover.jpg"), good);
  // Many candidates, so that the order the folder lists them in is unlikely to put the first
  // by name first; the very first by name is corrupt and is passed over.
  fs::create_directories(service_.Share("album"));
  // Gives p10.JPG, p11.jpg, p12.Jpg and so on up to p33. The expected winner, p10.JPG, has an
  // upper-case extension, so the search must ignore case.
  for (int i = 0; i < 24; ++i) {
    const char* extension = i % 3 == 0 ? ".JPG" : i % 3 == 1 ? ".jpg" : ".Jpg";
    WriteBytes(service_.Share("album/p" + std::to_string(10 + i) + extension), good);
  }
  // These hold a good picture and sort before p10.JPG, so accepting any of them as a .jpg file
  // would change the cover chosen.
  for (const char* other : {"album/m.jpeg", "album/c.png", "album/jpg"})
    WriteBytes(service_.Share(other), good);
  WriteBytes(service_.Share("album/a.jpg"), Bytes(good.begin(), good.begin() + 300));
  // Sorts before every other name in the album, so a search that did not tell folders from files
  // would meet it first.
  fs::create_directories(service_.Share("album/0.jpg"));  // a folder, not a file
  struct Case {
    std::string path;
    std::string chosen;
  };
  // The last path mixes both separators and climbs from the default folder back into the share; it
  // must find the same cover as the plain path.
  const Case cases[] = {
      {service_.Share("with_cover/$COVER$"), service_.Share("with_cover/cover.jpg")},
      {service_.Share("album/$COVER$"), service_.Share("album/p10.JPG")},
      {"$DEFAULT$/../../share\\album\\$COVER$", service_.Share("album/p10.JPG")},
  };
  uint32_t id = 300;
  for (const Case& c : cases) {
    ThumbAnswer answer = Ask(++id, 32, 24, c.path);
    ASSERT_EQ(answer.fault, "") << c.path;
    EXPECT_EQ(answer.status, 0) << c.path;
    // Nearly all candidates have the same content, so the address in the comment is what tells
    // which file was used.
    EXPECT_EQ(Uri(answer.thumb), "file://" + c.chosen) << c.path;
    auto decoded = pictures::DecodeJpeg(work_.Path(), answer.thumb);
    ASSERT_TRUE(decoded) << c.path;
    EXPECT_EQ(decoded->width, 32);
    EXPECT_EQ(decoded->height, 24);
  }
}

// A field of /proc/<pid>/status in kB (VmHWM: the most the process has held).
long StatusKb(pid_t pid, const std::string& field) {
  // Gives -1 when the process or the field is missing, so callers should check for a positive
  // value before comparing.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// User and system time of the whole process, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The second field is the program name in brackets and may itself hold spaces or brackets.
  // Cutting after the last ")" and its space makes the next word field 3, where the count below
  // starts.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  // Fields 14 and 15 are user and system time in clock ticks; at 100 ticks a second, 30 ticks come
  // to 0.3 seconds.
  for (int i = 3; fields >> field && i <= 15; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Small files that once made the service decode a huge picture or read thousands of scans.
TEST_F(ThumbProcessTest, PictureBombsGetStatusOneWithoutTheServiceGrowing) {
  // 1250 x 1250 blocks in each of three components, with 64 two-byte coefficients a block, make
  // the 600 MB.
  const pictures::ZeroJpeg huge{10000, 10000, 3, true};  // 600 MB of coefficients, 586 KB
  const pictures::ZeroJpeg scans704{2048, 2048, 1, true, 10, true};
  const pictures::ZeroJpeg scans2090{2048, 2048, 3, true, 10, true};
  ASSERT_EQ(pictures::ScanCount(scans704), 704);
  ASSERT_EQ(pictures::ScanCount(scans2090), 2090);
  WriteBytes(service_.Share("huge.jpg"), pictures::MakeZeroJpeg(huge));
  WriteBytes(service_.Share("scans704.jpg"), pictures::MakeZeroJpeg(scans704));
  WriteBytes(service_.Share("scans2090.jpg"), pictures::MakeZeroJpeg(scans2090));
  WriteBytes(service_.Share("photo.jpg"), NoisyPicture(work_.Path(), 640, 480));
  // Warmed up: a thumbnail made, the workers started.
  ASSERT_EQ(Ask(1, 160, 120, service_.Share("photo.jpg")).status, 0);

  // VmHWM is a peak that does not fall when memory is released, so the difference taken later also
  // shows growth that was brief.
  const long before = StatusKb(service_.Pid(), "VmHWM");
  ASSERT_GT(before, 0);
  const std::string bombs[] = {"huge.jpg", "scans704.jpg", "scans2090.jpg", "huge.jpg"};
  std::vector<std::unique_ptr<phone::PhoneTransferClient>> phones;
  for (const std::string& bomb : bombs) {
    // Each bomb gets its own connection so that all four requests are pending together. They can
    // share id 7 because each answer is read from its own connection.
    phones.push_back(service_.Phone());
    ASSERT_NE(phones.back(), nullptr);
    ASSERT_TRUE(phones.back()->Send(0x3001, 7, ThumbBody(160, 120, service_.Share(bomb))));
  }
  for (size_t i = 0; i < phones.size(); ++i) {
    ThumbAnswer answer = ReadThumbAnswer([&] { return phones[i]->RecvFrame(60s); }, 7);
    EXPECT_EQ(answer.fault, "") << bombs[i];
    EXPECT_EQ(answer.status, 1) << bombs[i];
    EXPECT_TRUE(answer.chunk_sizes.empty()) << bombs[i];
  }
  const long after = StatusKb(service_.Pid(), "VmHWM");
  // The limit is 64 MB for all four requests together, far below what the coefficients of huge.jpg
  // alone would take.
  EXPECT_LE(after - before, 64 * 1024) << "kB more at the peak";
  EXPECT_EQ(Ask(2, 160, 120, service_.Share("photo.jpg")).status, 0);
}

// Pictures that take long to decode (a 64-megapixel one, asked for at its full size) are made
// away from the connections' loops: a phone that comes meanwhile is answered at once. Every
// connection there is asks for one, so whichever loop the newcomer joins holds one too.
TEST_F(ThumbProcessTest, PhoneLogsInWhileBombsAreDecoded) {
  // A baseline picture, which the service is expected to accept: these requests must end in status
  // 0 and a full-size thumbnail, unlike the bombs in the test above.
  WriteBytes(service_.Share("large.jpg"), pictures::MakeZeroJpeg({8000, 8000, 3, false}));
  std::vector<phone::PhoneTransferClient*> phones = {phone_.get()};
  std::vector<std::unique_ptr<phone::PhoneTransferClient>> more;
  for (int i = 0; i < 4; ++i) {
    more.push_back(service_.Phone());
    ASSERT_NE(more.back(), nullptr);
    // phones only borrows these pointers; more owns the clients and must live as long as phones is
    // used. Growing more moves the owners, not the clients, so the pointers stay valid.
    phones.push_back(more.back().get());
  }
  const pid_t pid = service_.Pid();
  // Taken before the requests are sent, so the 0.3 seconds waited for below are time spent since
  // then and not start-up work.
  const double cpu = CpuSeconds(pid);
  for (auto* phone : phones)
    ASSERT_TRUE(phone->Send(0x3001, 9, ThumbBody(8000, 8000, service_.Share("large.jpg"))));
  // The decoding has begun.
  ASSERT_TRUE(WaitFor([&] { return CpuSeconds(pid) - cpu >= 0.3; }, 60s));

  auto newcomer = service_.Phone();
  // Must come before the bombs' answers are read: the point is that this login completes while all
  // five earlier connections are still waiting.
  ASSERT_NE(newcomer, nullptr) << service_.Log();
  // Answered while every bomb is still being decoded: none has sent a byte yet.
  for (auto* phone : phones) EXPECT_FALSE(phone->RecvFrame(20ms));

  for (auto* phone : phones) {
    ThumbAnswer answer = ReadThumbAnswer([&] { return phone->RecvFrame(60s); }, 9);
    ASSERT_EQ(answer.fault, "");
    EXPECT_EQ(answer.status, 0);
    // Only the size is needed, so rdjpgcom reads it from the file; a full decode would produce 192
    // MB of pixels for each of the five answers.
    auto facts = pictures::ReadFacts(work_.Path(), answer.thumb);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->width, 8000);
    EXPECT_EQ(facts->height, 8000);
  }
}

// The service reaches the phone only through server_, so SetUp points it at that server, starts it
// and waits for the relay connection before any test sends a frame.
class ThumbRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VARDEL_TIMES", "relay_retry_ms=100,stop_poll_ms=50,connect_ms=2000,send_ms=2000,recv_ms=2000", 1);
    service_.Tree().Sql("delete from vd_svlist; insert into vd_svlist (host, port) values "
                        "('127.0.0.1', " + std::to_string(server_.Port()) + ");");
    ASSERT_TRUE(service_.Start()) << service_.Log();
    ASSERT_TRUE(WaitFor([&] { return server_.RelayOpen(); }, 30s)) << service_.Log();
  }
  void TearDown() override {
    // Stops the service while server_ is still alive, then clears the variable so that later tests
    // in this process do not inherit these times.
    EXPECT_TRUE(service_.Stop()) << service_.Log();
    unsetenv("VARDEL_TIMES");
  }

  TempDir work_;
  // Declared before phone_, which is constructed from it, and before service_, so it also outlives
  // both.
  FakeDeviceServer server_{"127.0.0.1"};
  TransferServiceTree service_;
  RelayPhone phone_{server_};
};

TEST_F(ThumbRelayTest, PhoneBehindTheRelayGetsThumbnailsAndStatuses) {
  WriteBytes(service_.Share("photo.jpg"), NoisyPicture(work_.Path(), 640, 480));
  fs::create_directories(service_.Share("album"));
  WriteBytes(service_.Share("album/x.jpg"), NoisyPicture(work_.Path(), 80, 60));
  struct Case {
    std::string path;
    uint16_t status;
    int want_w, want_h;
  };
  // The album picture is 80x60, smaller than the 200x150 asked for, so its cover comes back at its
  // own size.
  const Case cases[] = {
      {service_.Share("photo.jpg"), 0, 200, 150},
      {service_.Share("album/$COVER$"), 0, 80, 60},
      {service_.Share("missing.jpg"), 1, 0, 0},
  };
  uint32_t id = 400;
  for (const Case& c : cases) {
    ASSERT_TRUE(phone_.Send(0x3001, ++id, ThumbBody(200, 150, c.path)));
    ThumbAnswer answer = ReadThumbAnswer([&] { return phone_.NextFrame(); }, id);
    ASSERT_EQ(answer.fault, "") << c.path << "\n" << service_.Log();
    EXPECT_EQ(answer.status, c.status) << c.path;
    // A refusal carries no thumbnail, so the chunk and size checks below apply only to status 0.
    if (c.status != 0) {
      EXPECT_TRUE(answer.chunk_sizes.empty());
      continue;
    }
    // More than one chunk shows that an answer of several frames passes through the relay in
    // order; ReadThumbAnswer has already checked the offsets.
    EXPECT_GT(answer.chunk_sizes.size(), 1u) << c.path;
    auto decoded = pictures::DecodeJpeg(work_.Path(), answer.thumb);
    ASSERT_TRUE(decoded) << c.path;
    EXPECT_EQ(decoded->width, c.want_w);
    EXPECT_EQ(decoded->height, c.want_h);
  }
  // Every relayed frame carried one local frame addressed to this phone.
  for (const auto& frame : server_.RelayFrames()) EXPECT_EQ(frame.requester_id, phone_.Id());
}

// SetUp follows the order that hole punching needs: the service sends a heartbeat to server_, its
// source port is learnt from that, and the phone punches and connects to that port.
class ThumbUdtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VARDEL_TIMES", "p2p_heartbeat_ms=100,p2p_socket_ms=100,stop_poll_ms=50", 1);
    service_.Tree().Sql("update vd_conf set p2phost = '127.0.0.1', p2pport = " +
                        std::to_string(server_.Port()) + ";");
    ASSERT_TRUE(service_.Start()) << service_.Log();
    auto heartbeat = server_.WaitHeartbeat(30s);
    ASSERT_TRUE(heartbeat) << service_.Log();
    // Punching comes before connecting and uses the same port, the one the heartbeat was sent
    // from.
    phone_.Punch(heartbeat->source_port);
    ASSERT_TRUE(phone_.Connect(heartbeat->source_port)) << service_.Log();
  }
  void TearDown() override {
    EXPECT_TRUE(service_.Stop()) << service_.Log();
    unsetenv("VARDEL_TIMES");
  }

  TempDir work_;
  FakeP2PServer server_;
  TransferServiceTree service_;
  UdtPhone phone_;
};

// Each chunk and the status come as one UDT message of their own.
TEST_F(ThumbUdtTest, PhoneOverUdtGetsThumbnailsAndStatuses) {
  WriteBytes(service_.Share("photo.jpg"), NoisyPicture(work_.Path(), 640, 480));
  // The phone logs in first on this channel, as SetUp only connects it; the thumbnail requests
  // follow once the login is accepted.
  ASSERT_TRUE(phone_.Send(MakeFrame(0x0008, 0, phone::DeviceLoginBody(TransferServiceTree::kAccount,
                                                                   TransferServiceTree::kPassword))));
  auto login = phone_.Receive();
  // The pointer and size tests guard the read of the status at byte 8, where 0 means accepted.
  ASSERT_TRUE(login && login->size() == 12 && Be16(*login, 8) == 0) << service_.Log();

  ASSERT_TRUE(phone_.Send(MakeFrame(0x3001, 501, ThumbBody(200, 150, service_.Share("photo.jpg")))));
  ThumbAnswer answer = ReadThumbAnswer([&] { return phone_.Receive(); }, 501);
  ASSERT_EQ(answer.fault, "") << service_.Log();
  EXPECT_EQ(answer.status, 0);
  // The thumbnail must span several messages, or the test would not show that chunks arrive whole
  // and in order over UDT.
  EXPECT_GT(answer.chunk_sizes.size(), 1u);
  auto decoded = pictures::DecodeJpeg(work_.Path(), answer.thumb);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 200);
  EXPECT_EQ(decoded->height, 150);

  ASSERT_TRUE(phone_.Send(MakeFrame(0x3001, 502, ThumbBody(16, 16, service_.Share("missing.jpg")))));
  // Reuses the same channel after a successful answer. The new id, 502, would expose any frame
  // left over from request 501.
  answer = ReadThumbAnswer([&] { return phone_.Receive(); }, 502);
  ASSERT_EQ(answer.fault, "");
  EXPECT_EQ(answer.status, 1);
  EXPECT_TRUE(answer.chunk_sizes.empty());
}

}  // namespace
