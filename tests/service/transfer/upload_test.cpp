// Uploads by a phone on the LAN, with resume, against the running service.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "common/unique_fd.h"
#include "tests/support/child_process.h"
#include "tests/support/gui_client.h"
#include "tests/support/transfer_service_tree.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using phone::Bytes;
using phone::Digest;

namespace {

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.Start()) << service_.Log(); }

  std::unique_ptr<phone::PhoneTransferClient> Phone() {
    auto client = service_.Phone();
    EXPECT_NE(client, nullptr) << service_.Log();
    return client;
  }

  // A source file outside the share, as the phone holds it.
  std::string Source(const std::string& name, size_t size, uint32_t seed) {
    std::string path = service_.Root() + "/" + name;
    WriteBytes(path, PatternBytes(size, seed));
    return path;
  }

  // The phone waits for an answer after its data, so everything sent before was handled.
  static void RoundTrip(phone::PhoneTransferClient& client) {
    ASSERT_TRUE(client.Send(0x100E, 0, {0}));
    ASSERT_TRUE(client.RecvFrame());
  }

  // Uploads source to target with the whole protocol; the offset the service allowed.
  std::optional<uint32_t> Upload(phone::PhoneTransferClient& client, uint32_t id,
                                 const std::string& source, const std::string& target,
                                 size_t frame_data = 1000) {
    Bytes data = ReadBytes(source);
    auto answer = client.Announce(id, static_cast<uint32_t>(data.size()), phone::SampledMd5(source), target);
    if (!answer || answer->opcode != 0x1001) return std::nullopt;
    Bytes rest(data.begin() + answer->offset, data.end());
    if (!client.SendData(id, rest, frame_data) || !client.EndUpload(id, true)) return std::nullopt;
    RoundTrip(client);
    return answer->offset;
  }

  std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  TransferServiceTree service_;
};

TEST_F(UploadTest, WholeUploadsInSmallAndLargeFramesAreByteExact) {
  auto phone = Phone();
  ASSERT_NE(phone, nullptr);
  struct Case {
    const char* name;
    size_t size;
    size_t frame_data;
  };
  // The last two arrive faster than they are written: runs of frames longer than one write.
  const Case cases[] = {{"small_frames.bin", 123457, 1000},
                        {"large_frames.bin", 300001, 65515},
                        {"many_small_frames.bin", 3000000, 1000},
                        {"many_large_frames.bin", 5000000, 65515}};
  uint32_t id = 1;
  for (const Case& c : cases) {
    std::string source = Source(c.name, c.size, id);
    auto offset = Upload(*phone, id++, source, service_.Share(c.name), c.frame_data);
    ASSERT_TRUE(offset) << c.name;
    EXPECT_EQ(*offset, 0u);
    EXPECT_EQ(Sha256Of(service_.Share(c.name)), Sha256Of(source)) << c.name;
  }
  // Only the final files remain: no partial file or journal.
  EXPECT_EQ(Names(service_.Share()),
            (std::vector<std::string>{"large_frames.bin", "many_large_frames.bin",
                                      "many_small_frames.bin", "small_frames.bin"}));
}

TEST_F(UploadTest, ResumesAfterADroppedLinkAndAfterKillingTheService) {
  const std::string target = service_.Share("album/clip.mp4");  // album/ is made on the way
  const std::string source = Source("clip.mp4", 150000, 9);
  const Bytes data = ReadBytes(source);
  const Digest digest = phone::SampledMd5(source);
  {
    auto phone = Phone();
    ASSERT_NE(phone, nullptr);
    auto answer = phone->Announce(5, 150000, digest, target);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->opcode, 0x1001);
    EXPECT_EQ(answer->offset, 0u);
    ASSERT_TRUE(phone->SendData(5, Bytes(data.begin(), data.begin() + 40000)));
    RoundTrip(*phone);
  }  // the link drops without an end message
  {
    auto phone = Phone();
    ASSERT_NE(phone, nullptr);
    auto answer = phone->Announce(6, 150000, digest, target);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->offset, 40000u);
    ASSERT_TRUE(phone->SendData(6, Bytes(data.begin() + 40000, data.begin() + 90000)));
    RoundTrip(*phone);
  }
  service_.Kill();
  ASSERT_TRUE(service_.Start()) << service_.Log();
  auto phone = Phone();
  ASSERT_NE(phone, nullptr);
  auto answer = phone->Announce(7, 150000, digest, target);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->offset, 90000u);
  ASSERT_TRUE(phone->SendData(7, Bytes(data.begin() + 90000, data.end())));
  ASSERT_TRUE(phone->EndUpload(7, true));
  RoundTrip(*phone);
  EXPECT_EQ(Sha256Of(target), Sha256Of(source));
  EXPECT_EQ(Names(service_.Share("album")), std::vector<std::string>{"clip.mp4"});
}

TEST_F(UploadTest, OnlyAWholeFileBecomesFinal) {
  const std::string target = service_.Share("part.bin");
  const std::string source = Source("part.bin", 5000, 4);
  const Bytes data = ReadBytes(source);
  auto phone = Phone();
  ASSERT_NE(phone, nullptr);
  struct Step {
    const char* what;
    size_t send;    // bytes sent in this step
    bool finished;  // the end message's claim
  };
  // An unfinished end keeps the partial file; an end claiming a whole file that is not keeps it
  // too, and logs; the last step really completes it.
  const Step steps[] = {{"stopped", 1000, false}, {"claims whole", 1500, true}, {"whole", 2500, true}};
  size_t sent = 0;
  uint32_t id = 20;
  for (const Step& s : steps) {
    auto answer = phone->Announce(id, 5000, phone::SampledMd5(source), target);
    ASSERT_TRUE(answer) << s.what;
    EXPECT_EQ(answer->offset, sent) << s.what;
    ASSERT_TRUE(phone->SendData(id, Bytes(data.begin() + sent, data.begin() + sent + s.send)));
    ASSERT_TRUE(phone->EndUpload(id++, s.finished));
    RoundTrip(*phone);
    sent += s.send;
    EXPECT_EQ(fs::exists(target), sent == 5000) << s.what;
  }
  EXPECT_NE(service_.Log().find("not complete: 2500 of 5000 bytes"), std::string::npos);
  EXPECT_EQ(Sha256Of(target), Sha256Of(source));
}

TEST_F(UploadTest, FingerprintDecidesWhereToStart) {
  const std::string target = service_.Share("photo.jpg");
  const std::string first = Source("first.jpg", 8000, 1);
  const std::string second = Source("second.jpg", 8000, 2);
  auto phone = Phone();
  ASSERT_NE(phone, nullptr);
  // Half of the first file, then the phone changed its file: start afresh.
  const Bytes first_data = ReadBytes(first);
  ASSERT_TRUE(phone->Announce(30, 8000, phone::SampledMd5(first), target));
  ASSERT_TRUE(phone->SendData(30, Bytes(first_data.begin(), first_data.begin() + 4000)));
  RoundTrip(*phone);
  auto changed = Upload(*phone, 31, second, target);
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 0u);
  EXPECT_EQ(Sha256Of(target), Sha256Of(second));

  // The same complete file again: nothing to send, and no second copy.
  auto again = Upload(*phone, 32, second, target);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 8000u);
  std::vector<std::string> visible;
  for (const std::string& name : Names(service_.Share()))
    if (name.find("vardel.rename") == std::string::npos) visible.push_back(name);
  EXPECT_EQ(visible, std::vector<std::string>{"photo.jpg"});
}

TEST_F(UploadTest, AChangedFileRestartsTheOnePartialFileOfItsPath) {
  const std::string target = service_.Share("clip.mov");
  const std::string first = Source("first.mov", 9000, 21);
  const std::string second = Source("second.mov", 9000, 22);
  auto phone = Phone();
  ASSERT_NE(phone, nullptr);
  struct Step {
    const std::string& source;
    uint32_t offset;  // the offset the service allows
    size_t send;
  };
  // The phone's file changes back and forth; each change starts over, the same file resumes.
  const Step steps[] = {{first, 0, 4000}, {second, 0, 3000}, {second, 3000, 1000},
                        {first, 0, 2000}, {first, 2000, 7000}};
  uint32_t id = 90;
  for (const Step& s : steps) {
    const Bytes data = ReadBytes(s.source);
    auto answer = phone->Announce(id, 9000, phone::SampledMd5(s.source), target);
    ASSERT_TRUE(answer) << id;
    EXPECT_EQ(answer->offset, s.offset) << id;
    ASSERT_TRUE(phone->SendData(id, Bytes(data.begin() + answer->offset,
                                          data.begin() + answer->offset + s.send)));
    RoundTrip(*phone);
    ++id;
    if (answer->offset + s.send == 9000) break;
    // One partial file and one journal, whatever came before.
    EXPECT_EQ(Names(service_.Share()),
              (std::vector<std::string>{"clip.movvardel.rename", "clip.movvardel.renametmp"}))
        << id;
    EXPECT_EQ(fs::file_size(target + "vardel.rename"), answer->offset + s.send) << id;
  }
  ASSERT_TRUE(phone->EndUpload(id - 1, true));
  RoundTrip(*phone);
  EXPECT_EQ(Sha256Of(target), Sha256Of(first));
  EXPECT_EQ(Names(service_.Share()), std::vector<std::string>{"clip.mov"});
}

TEST_F(UploadTest, TheJournalIsGoneBeforeTheFinalFileAppears) {
  const std::string target = service_.Share("order.bin");
  const std::string source = Source("order.bin", 3000, 23);
  auto phone = Phone();
  ASSERT_NE(phone, nullptr);
  ASSERT_TRUE(phone->Announce(95, 3000, phone::SampledMd5(source), target));
  ASSERT_TRUE(phone->SendData(95, ReadBytes(source)));
  RoundTrip(*phone);
  // What the service does to the folder from here on, in order.
  UniqueFd watch(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  ASSERT_TRUE(watch);
  ASSERT_GE(inotify_add_watch(watch.Get(), service_.Share().c_str(), IN_DELETE | IN_MOVED_TO), 0);
  ASSERT_TRUE(phone->EndUpload(95, true));
  RoundTrip(*phone);
  std::vector<std::string> events;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = read(watch.Get(), buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + n;) {
      auto* event = reinterpret_cast<inotify_event*>(at);
      events.push_back(std::string(event->mask & IN_DELETE ? "delete " : "move to ") + event->name);
      at += sizeof(inotify_event) + event->len;
    }
  }
  EXPECT_EQ(events, (std::vector<std::string>{"delete order.binvardel.renametmp",
                                              "move to order.bin"}));
}

// The transfer-log rows of a file in a database file, read beside the service.
int LogRows(const std::string& db_path, const std::string& file) {
  sqlite3* db = nullptr;
  int rows = -1;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* count = nullptr;
    if (sqlite3_prepare_v2(db, "select count(*) from vd_trans where file=? and type=0", -1,
                           &count, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(count, 1, file.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(count) == SQLITE_ROW) rows = sqlite3_column_int(count, 0);
    }
    sqlite3_finalize(count);
  }
  sqlite3_close(db);
  return rows;
}

// The service dies while the log row of a finished upload is still queued (its commits made
// slow): the next announcement that finds the file complete writes the row, and only once.
TEST_F(UploadTest, AFinalFileGetsItsLogRowAlsoWhenTheServiceDiedBeforeIt) {
  service_.Kill();
  service_.AddEnv("VARDEL_TIMES=db_commit_delay_ms=2000");
  ASSERT_TRUE(service_.Start()) << service_.Log();
  const std::string target = service_.Share("late.bin");
  const std::string source = Source("late.bin", 20000, 31);
  {
    auto phone = Phone();
    ASSERT_NE(phone, nullptr);
    ASSERT_TRUE(Upload(*phone, 41, source, target));
  }
  // The end was handled (the phone's next request got its answer): the file is final.
  ASSERT_EQ(Sha256Of(target), Sha256Of(source));
  service_.Kill();
  if (LogRows(service_.Tree().Db(), target) != 0)
    GTEST_SKIP() << "the row was committed before the service was killed";
  ASSERT_TRUE(service_.Start()) << service_.Log();
  // The second announcement finds the row there (or still queued) and writes none more.
  for (uint32_t id : {42u, 43u}) {
    auto phone = Phone();
    ASSERT_NE(phone, nullptr);
    auto offset = Upload(*phone, id, source, target);
    ASSERT_TRUE(offset) << id;
    EXPECT_EQ(*offset, 20000u) << id;
  }
  ASSERT_TRUE(service_.Stop()) << service_.Log();  // what is queued is written on the way out
  EXPECT_EQ(LogRows(service_.Tree().Db(), target), 1);
  EXPECT_EQ(Names(service_.Share()), std::vector<std::string>{"late.bin"});
}

TEST_F(UploadTest, TakenNamesGetNumberedCopies) {
  auto phone = Phone();
  ASSERT_NE(phone, nullptr);
  const std::string target = service_.Share("a.jpg");
  for (uint32_t i = 0; i < 3; ++i) {
    std::string source = Source("src" + std::to_string(i), 3000 + i, 40 + i);
    ASSERT_TRUE(Upload(*phone, 40 + i, source, target));
  }
  EXPECT_EQ(Names(service_.Share()),
            (std::vector<std::string>{"a.jpg", "a.jpg.(0).jpg", "a.jpg.(1).jpg"}));
  EXPECT_EQ(fs::file_size(service_.Share("a.jpg.(1).jpg")), 3002u);
  // Each finished upload has its log row, type 0 (in once the GUI's request for the log has
  // been answered).
  GuiClient(service_.Port()).Ask(0x5009);
  std::string rows;
  RunProgram({"/usr/bin/sqlite3", "-cmd", ".timeout 60000", service_.Tree().Db(),
              "select count(*) from vd_trans where type = 0"},
             {}, &rows);
  EXPECT_EQ(rows, "3\n");
}

TEST_F(UploadTest, AnIdInUseByAnotherPhoneIsRefused) {
  auto a = Phone();
  auto b = Phone();
  ASSERT_TRUE(a && b);
  std::string source_a = Source("from_a.bin", 20000, 11);
  std::string source_b = Source("from_b.bin", 30000, 12);
  Bytes data_a = ReadBytes(source_a);
  ASSERT_TRUE(a->Announce(77, 20000, phone::SampledMd5(source_a), service_.Share("a.bin")));
  auto refused = b->Announce(77, 30000, phone::SampledMd5(source_b), service_.Share("b.bin"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->opcode, 0x1011);
  EXPECT_EQ(refused->error, 65535);
  // The first phone's upload goes on undisturbed, and the refused one left nothing behind.
  ASSERT_TRUE(a->SendData(77, data_a));
  ASSERT_TRUE(a->EndUpload(77, true));
  RoundTrip(*a);
  EXPECT_EQ(Sha256Of(service_.Share("a.bin")), Sha256Of(source_a));
  EXPECT_EQ(Names(service_.Share()), std::vector<std::string>{"a.bin"});
  // The id is free again once that upload ended.
  auto free_again = b->Announce(77, 30000, phone::SampledMd5(source_b), service_.Share("b.bin"));
  ASSERT_TRUE(free_again);
  EXPECT_EQ(free_again->opcode, 0x1001);

  // Data and end may come on another connection of the phone.
  auto second_connection = Phone();
  ASSERT_NE(second_connection, nullptr);
  ASSERT_TRUE(second_connection->SendData(77, ReadBytes(source_b)));
  ASSERT_TRUE(second_connection->EndUpload(77, true));
  RoundTrip(*second_connection);
  EXPECT_EQ(Sha256Of(service_.Share("b.bin")), Sha256Of(source_b));
}

TEST_F(UploadTest, MalformedDataFramesAreDropped) {
  auto phone = Phone();
  ASSERT_NE(phone, nullptr);
  std::string source = Source("frames.bin", 2500, 13);
  Bytes data = ReadBytes(source);
  ASSERT_TRUE(phone->Announce(50, 2500, phone::SampledMd5(source), service_.Share("frames.bin")));
  ASSERT_TRUE(phone->SendData(50, Bytes(data.begin(), data.begin() + 1000)));
  // Shorter than a data header (length 12), then a header without data (length 20).
  ASSERT_TRUE(phone->Tcp().Send(MakeFrame(0x0002, 50, {1, 2, 3, 4})));
  ASSERT_TRUE(phone->Tcp().Send(MakeFrame(0x0002, 50, Bytes(12, 9))));
  ASSERT_TRUE(phone->SendData(50, Bytes(data.begin() + 1000, data.end())));
  ASSERT_TRUE(phone->EndUpload(50, true));
  RoundTrip(*phone);
  EXPECT_EQ(Sha256Of(service_.Share("frames.bin")), Sha256Of(source));
}

// Data frames that arrive together are written from the receive buffer at the end of their run;
// however the run ends, its data is in the file before later bytes are read into that buffer.
TEST_F(UploadTest, FramesThatArriveTogetherAreWrittenHoweverTheirRunEnds) {
  enum class Ending { kShortFrame, kHeaderOnly, kHalfFrameThenGone };
  struct Case {
    const char* name;
    Ending ending;  // after three whole data frames of the upload, in the same write
  };
  const Case cases[] = {{"short_frame", Ending::kShortFrame},
                        {"header_only", Ending::kHeaderOnly},
                        {"half_frame", Ending::kHalfFrameThenGone}};
  uint32_t id = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".bin";
    const std::string source = Source(name, 10000, id);
    const Bytes data = ReadBytes(source);
    const Digest digest = phone::SampledMd5(source);
    auto frame = [&](size_t from, size_t to) {
      Bytes body(12, 0);
      body.insert(body.end(), data.begin() + from, data.begin() + to);
      return MakeFrame(0x0002, id, body);
    };
    Bytes together;
    for (size_t at = 0; at < 3000; at += 1000) {
      Bytes f = frame(at, at + 1000);
      together.insert(together.end(), f.begin(), f.end());
    }
    Bytes ending;
    const bool link_drops = c.ending == Ending::kHalfFrameThenGone;
    if (c.ending == Ending::kShortFrame) ending = MakeFrame(0x0002, id, {1, 2, 3, 4});
    if (c.ending == Ending::kHeaderOnly) ending = MakeFrame(0x0002, id, Bytes(12, 9));
    if (link_drops) {
      Bytes next = frame(3000, 4000);
      ending.assign(next.begin(), next.begin() + 500);
    }
    together.insert(together.end(), ending.begin(), ending.end());
    {
      auto phone = Phone();
      ASSERT_NE(phone, nullptr);
      ASSERT_TRUE(phone->Announce(id, 10000, digest, service_.Share(name)));
      ASSERT_TRUE(phone->Tcp().Send(together));
      if (!link_drops) {
        // Read into the same buffer from its start: held data not yet written would be lost.
        ASSERT_TRUE(phone->SendData(id, Bytes(data.begin() + 3000, data.end())));
        ASSERT_TRUE(phone->EndUpload(id, true));
        RoundTrip(*phone);
        EXPECT_EQ(Sha256Of(service_.Share(name)), Sha256Of(source));
        ++id;
        continue;
      }
      // The whole frames are written once they are in; the half frame waits for its rest.
      const std::string partial = service_.Share(name) + "vardel.rename";
      WaitFor(
          [&] {
            std::error_code error;
            return fs::file_size(partial, error) == 3000;
          },
          20s);
      ASSERT_EQ(fs::file_size(partial), 3000u);
    }
    auto phone = Phone();
    ASSERT_NE(phone, nullptr);
    auto answer = phone->Announce(id + 1, 10000, digest, service_.Share(name));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->offset, 3000u);
    ASSERT_TRUE(phone->SendData(id + 1, Bytes(data.begin() + 3000, data.end())));
    ASSERT_TRUE(phone->EndUpload(id + 1, true));
    RoundTrip(*phone);
    EXPECT_EQ(Sha256Of(service_.Share(name)), Sha256Of(source));
    id += 2;
  }
}

// The service runs in a mount namespace of its own whose shared folder is a small tmpfs.
class SmallDiskUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunProgram({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/true"}, {}) != 0)
      GTEST_SKIP() << "no mount namespace can be made here";
    std::vector<std::string> wrapper = {
        "/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
        "mount -t tmpfs -o size=512k vardel_test \"$0\" && exec \"$@\"", service_.Share()};
    ASSERT_TRUE(service_.Start(wrapper)) << service_.Log();
    phone_ = service_.Phone();
    ASSERT_NE(phone_, nullptr);
  }

  std::string WriteSource(const Bytes& bytes) {
    std::string path = service_.Root() + "/source";
    WriteBytes(path, bytes);
    return path;
  }

  TransferServiceTree service_;
  std::unique_ptr<phone::PhoneTransferClient> phone_;
};

TEST_F(SmallDiskUploadTest, FreeSpaceMustExceedTheFile) {
  // 512 KiB free: a file of exactly that many KiB is refused, one KiB less is taken.
  struct Case {
    uint32_t size;
    uint16_t opcode;
    uint16_t error;
  };
  const Case cases[] = {{512 * 1024, 0x1011, 65535}, {600 * 1024, 0x1011, 65535}, {511 * 1024, 0x1001, 0}};
  uint32_t id = 1;
  for (const Case& c : cases) {
    Digest digest{};
    digest[0] = static_cast<uint8_t>(id);
    auto answer = phone_->Announce(id, c.size, digest, service_.Share("big" + std::to_string(id)));
    ++id;
    ASSERT_TRUE(answer) << c.size;
    EXPECT_EQ(answer->opcode, c.opcode) << c.size;
    EXPECT_EQ(answer->error, c.error) << c.size;
  }
}

TEST_F(SmallDiskUploadTest, AFullDiskIsReportedAndNothingBecomesFinal) {
  // Two uploads that each fit alone, but not together.
  Bytes first = PatternBytes(400 * 1024, 1), second = PatternBytes(400 * 1024, 2);
  Digest d1{}, d2{};
  d1[0] = 1;
  d2[0] = 2;
  auto a1 = phone_->Announce(1, 400 * 1024, d1, service_.Share("one.bin"));
  auto a2 = phone_->Announce(2, 400 * 1024, d2, service_.Share("two.bin"));
  ASSERT_TRUE(a1 && a2);
  ASSERT_EQ(a2->opcode, 0x1001);
  ASSERT_TRUE(phone_->SendData(1, first, 16000));
  ASSERT_TRUE(phone_->EndUpload(1, true));
  ASSERT_TRUE(phone_->SendData(2, second, 16000));
  ASSERT_TRUE(phone_->EndUpload(2, true));
  auto reply = phone_->RecvFrame();
  ASSERT_TRUE(reply);
  EXPECT_EQ(phone::Be16(*reply, 2), 0x1011);
  EXPECT_EQ(phone::Be32(*reply, 4), 2u);
  EXPECT_EQ(phone::Be16(*reply, 8), 65535);
  ASSERT_TRUE(phone_->Send(0x100E, 0, {0}));
  auto stop = phone_->RecvFrame();
  ASSERT_TRUE(stop);
  EXPECT_EQ(phone::Be16(*stop, 2), 0x100E);  // no second error reply came before it
  // The first upload is whole; the second never became a file.
  auto one = phone_->RequestDownload(3, service_.Share("one.bin"));
  auto two = phone_->RequestDownload(4, service_.Share("two.bin"));
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->size, 400u * 1024);
  EXPECT_EQ(one->digest, phone::SampledMd5(WriteSource(first)));
  EXPECT_EQ(two->error, 4119);
}

}  // namespace
