/*
 * Tests the update checker from its plain helpers (page parsing, version order, size text, MD5) up
 * to whole checks against a local fake web server. The later tests share a fixture with a
 * temporary tree, a signing key whose public half is installed there, and the server. A whole
 * check fetches the page and its signature, compares versions, may show a notice, then downloads
 * the installer and proves it by MD5 and signature. Checks run beside the test thread, so tests
 * first wait on a counter or on Busy(), then look at callbacks, request counts and files on disk.
 */
#include "gui/update/update_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "common/md5.h"
#include "tests/gui/app/app_tree.h"
#include "tests/gui/update/update_keys.h"
#include "tests/support/fake_file_server.h"
#include "tests/support/gui/fake_gui_platform.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Polls every 2 ms until predicate holds. The predicate runs before the clock is read, so it is
// tried at least once even with a zero limit. The limit is only looked at between calls, so a
// predicate that blocks is not cut short.
template <class Predicate>
bool WaitFor(Predicate predicate, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// ---- The page and the version order.

TEST(UpdatePage, ParsesTheFourMembers) {
  // complete is true only where all four values are present and not empty. The incomplete cases
  // still list what could be read, because ParseUpdateInfo keeps the members it found: the page
  // without a size yields its address, version and MD5.
  struct Case {
    const char* page;
    UpdateInfo want;
    bool complete;
  } cases[] = {
      {R"({"version":"1.2.0.0","down":"http:\/\/h\/Vardel","size":"10 MB","md5":"ab"})",
       {"http://h/Vardel", "1.2.0.0", "10 MB", "ab"}, true},
      // Another order, other members, blanks after the colon's quote are part of the value.
      {R"({"md5":"CD","extra":"x","size":"1","down":"https://h/a\/b","version":"2"})",
       {"https://h/a/b", "2", "1", "CD"}, true},
      {R"({"version":"1.2.0.0","down":"http://h/V","md5":"ab"})",
       {"http://h/V", "1.2.0.0", "", "ab"}, false},  // no size
      {R"({"version":"1.2.0.0","down":"http://h/V","size":"1","md5":""})",
       {"http://h/V", "1.2.0.0", "1", ""}, false},  // empty md5
      {R"({"version":"1.2)", {"", "1.2", "", ""}, false},  // cut: the value runs to the end
      {R"({"version" : "1.2"})", {"", "", "", ""}, false},  // no colon-quote pair after it
      {"", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const UpdateInfo info = ParseUpdateInfo(c.page);
    EXPECT_EQ(info.down, c.want.down);
    EXPECT_EQ(info.version, c.want.version);
    EXPECT_EQ(info.size, c.want.size);
    EXPECT_EQ(info.md5, c.want.md5);
    EXPECT_EQ(info.Complete(), c.complete);
  }
}

TEST(UpdatePage, VersionOrderIsByNumbers) {
  struct Case {
    const char* current;
    const char* page;
    bool newer;
  } cases[] = {
      {"1.0.0.2", "1.0.0.2", false}, {"1.0.0.2", "1.0.0.1", false},
      {"1.2.9.0", "1.2.10.0", true}, {"1.2.10.0", "1.2.9.0", false},
      {"1.2.0.0", "1.2", false},     {"1.2", "1.2.0.0", false},
      {"1.0.0.0", "1.0.0.0.9", false},  // a fifth part is ignored
      {"1.0.0.0", "1.0.0.1x", true},     {"1.0.0.0", "x.1", false},
      {"", "2.0.0.0", false},        {"1.0.0.0", "", false},
      {"1.9.9.9", "2", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsNewerVersion(c.current, c.page), c.newer) << c.current << " vs " << c.page;
}

// The page's "size" is a display text: a number with its unit. What can't be read still bounds
// the download, at 512 MiB.
TEST(UpdatePage, SizeIsANumberWithItsUnit) {
  constexpr uint64_t kMiB = 1024 * 1024;
  constexpr uint64_t kUnread = 512 * kMiB;
  // Units are powers of 1024 and the tenth is rounded down. For "1 KB" that is 1024 + 102 +
  // 1048576; for "10 MB" it is 10 MiB + 1 MiB + 1 MiB = 12 MiB. "0 KB" is a readable size and
  // keeps the 1 MiB allowance, unlike an empty text, which falls back to the 512 MiB bound.
  struct Case {
    const char* text;
    std::optional<uint64_t> bytes;
    uint64_t limit;  // the size plus 10 % and 1 MiB
  } cases[] = {
      {"1 KB", 1024, 1024 + 102 + kMiB},
      {"10 MB", 10 * kMiB, 12 * kMiB},
      {"12.5MB", 13107200, 13107200 + 1310720 + kMiB},
      {" 2 gib ", 2048 * kMiB, 2048 * kMiB + 214748364 + kMiB},
      {"300 Bytes", 300, 330 + kMiB},
      {"7k", 7168, 7168 + 716 + kMiB},
      {"0 KB", 0, kMiB},
      {"1024", std::nullopt, kUnread},  // a bare number names no unit
      {"ten MB", std::nullopt, kUnread},
      {"1,5 MB", std::nullopt, kUnread},
      {"-5 MB", std::nullopt, kUnread},
      {"5 TB", std::nullopt, kUnread},
      {"1e3 MB", std::nullopt, kUnread},
      {"99999999999 GB", std::nullopt, kUnread},  // past 2^62
      {"", std::nullopt, kUnread},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SizeFromText(c.text), c.bytes) << c.text;
    EXPECT_EQ(DownloadLimit(c.text), c.limit) << c.text;
  }
}

TEST(UpdateDigest, Rfc1321Vectors) {
  struct Case {
    std::string input;
    const char* hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      // Over a block boundary.
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    CMD5 whole;
    whole.Update(c.input.data(), c.input.size());
    EXPECT_EQ(whole.HexDigest(), c.hex);
    // A second call must return the same text: asking for the digest may not pad or count the data
    // again.
    EXPECT_EQ(whole.HexDigest(), c.hex) << "finished once";
    // The same bytes in uneven pieces, across the 64-byte blocks.
    CMD5 pieces;
    // step goes 1, 4, 13, 40, 54, so the 80-byte input is fed as 1, 4, 13, 40 and a last piece cut
    // by min() to 22 bytes, which crosses the block boundary at 64. at must advance by the old
    // step before step changes, or bytes would be skipped.
    for (size_t at = 0, step = 1; at < c.input.size(); at += step, step = step * 3 % 67 + 1)
      pieces.Update(c.input.data() + at, std::min(step, c.input.size() - at));
    EXPECT_EQ(pieces.HexDigest(), c.hex);
  }
  // From a stream, in pieces of 1024 bytes, with bytes that differ from piece to piece so that
  // a piece lost, repeated or out of order shows (digest from Python's hashlib); a stream that
  // did not open adds nothing.
  std::string big(5000, '\0');
  // The i / 256 term is what makes the 1024-byte pieces differ. Since 1024 * 7 is a multiple of
  // 256, i * 7 alone would repeat in each piece; with the term, piece 0 starts with 0 and piece 1
  // with 4. At 5000 bytes the last piece is a short one of 904.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7 + i / 256) % 256);
  std::istringstream stream(big);
  CMD5 from_stream;
  from_stream.UpdateFromFile(stream);
  EXPECT_EQ(from_stream.HexDigest(), "fa98487784a1796aabc71e31da9a11b3");
  std::ifstream missing("/nonexistent/file");
  CMD5 none;
  none.UpdateFromFile(missing);
  EXPECT_EQ(none.HexDigest(), "d41d8cd98f00b204e9800998ecf8427e");
}

// ---- A temporary tree with the maker's key, the data folder and a stand-in web host.

class RecordingCallback : public IUpdateCallback {
 public:
  // Has to be set before a check starts, because two of the callbacks below call back into the
  // checker through it.
  CUpdateCheck* checker = nullptr;
  // Atomic because the test thread polls these counters while a check is still raising them.
  std::atomic<int> ready{0}, none{0}, available{0}, downloaded{0};
  void OnUpdateReady() override { ++ready; }
  void OnNoUpdate() override { ++none; }
  // Stands in for the program's own reaction: it passes the news straight on to the notice, whose
  // answer comes from the runner installed with SetNoticeRunner.
  void OnUpdateAvailable() override {
    ++available;
    checker->ShowUpdateNotice();
  }
  void OnUpdateDownloaded() override {
    ++downloaded;
    checker->SetEvent();
  }
};

// Sets up the installed state each test starts from: the shared folder with the maker's public key
// in it. The data folder is not created here, so tests that write into Folder() themselves must
// create it first.
class UpdateTest : public ::testing::Test {
 protected:
  UpdateTest() {
    fs::create_directories(tree_.Root() + "/share/vardel");
    key_.WritePublicPem(KeyPath());
  }

  std::string KeyPath() const { return tree_.Root() + "/share/vardel/update-key.pem"; }
  std::string Folder() const { return tree_.Root() + "/data/Vardel"; }
  std::string Installer() const { return Folder() + "/Vardel"; }

  UpdateSettings Settings() {
    UpdateSettings settings;
    settings.page_url = server_.Url("/vardel/update-pc.html");
    settings.current_version = "1.0.0.2";
    settings.folder = Folder();
    settings.key_path = KeyPath();
    settings.first_delay = 0ms;
    settings.on_demand_hold = 0ms;
    settings.next_interval = [] { return std::chrono::milliseconds(1h); };
    settings.limits.connect_timeout = 2s;
    settings.limits.low_speed_time = 3s;
    return settings;
  }

  // Publishes an installer: its bytes, its signature and a page naming version, signed by the
  // maker.
  void Publish(const std::string& version, const std::string& bytes,
               std::string signature = {}, std::string md5 = {}, const std::string& size = "1 KB") {
    // Empty arguments mean "the genuine value", so a test passes only the part it wants to be
    // wrong. An empty signature or MD5 therefore can't be published this way. The page itself is
    // signed with key_ in any case, even when the installer's signature is forged.
    if (signature.empty()) signature = key_.Sign(bytes);
    if (md5.empty()) md5 = Md5Hex(bytes);
    server_.Serve("/files/Vardel", Answer(200, bytes));
    server_.Serve("/files/Vardel.sig", Answer(200, signature));
    const std::string page = Page(version, md5, size);
    server_.Serve("/vardel/update-pc.html", Answer(200, page));
    server_.Serve("/vardel/update-pc.html.sig", Answer(200, key_.Sign(page)));
  }

  std::string Page(const std::string& version, const std::string& md5,
                   const std::string& size = "1 KB") const {
    std::string down = server_.Url("/files/Vardel");
    // Writes each slash as backslash and slash, as the page format allows. The search resumes at
    // at + 2, behind both characters; from at + 1 it would find the slash just written and never
    // end.
    for (size_t at = down.find('/'); at != std::string::npos; at = down.find('/', at + 2))
      down.replace(at, 1, "\\/");
    return R"({"version":")" + version + R"(","down":")" + down + R"(","size":")" + size +
           R"(","md5":")" + md5 + R"("})";
  }

  AppTree tree_;
  FakeGuiPlatform platform_;
  TestSigningKey key_;
  FakeFileServer server_;
};

// ---- The installer's proof.

TEST_F(UpdateTest, VerificationRefusesWhatTheMakerDidNotSign) {
  fs::create_directories(Folder());
  const std::string installer = "#!/bin/sh\necho installer\n" + std::string(3000, 'x');
  TestSigningKey other;
  const std::string no_key = tree_.Root() + "/missing.pem";
  std::string changed = installer;
  // Offset 100 lies in the filler behind the 25-byte script head, so 'x' becomes 'y' and the
  // length stays the same. Only the contents can give the change away.
  changed[100] ^= 1;
  // Each refusal spoils one thing and leaves the rest right. The changed file comes with its own
  // matching MD5, so only the signature can refuse it; the wrong MD5 comes with a good signature,
  // so only the digest can. The 63-byte and 65-byte signatures check that the length must be
  // exactly 64.
  struct Case {
    const char* name;
    std::string file;      // the bytes on disk
    std::string md5;       // what the page says
    std::string signature;
    std::string key;
    bool good;
  } cases[] = {
      {"good", installer, Md5Hex(installer), key_.Sign(installer), KeyPath(), true},
      {"upper-case md5", installer, QString::fromStdString(Md5Hex(installer)).toUpper().toStdString(),
       key_.Sign(installer), KeyPath(), true},
      {"one byte changed, page updated", changed, Md5Hex(changed), key_.Sign(installer), KeyPath(),
       false},
      {"md5 of the page wrong", installer, Md5Hex(changed), key_.Sign(installer), KeyPath(), false},
      {"no signature", installer, Md5Hex(installer), "", KeyPath(), false},
      {"short signature", installer, Md5Hex(installer), key_.Sign(installer).substr(0, 63),
       KeyPath(), false},
      {"long signature", installer, Md5Hex(installer), key_.Sign(installer) + "x", KeyPath(), false},
      {"another key's signature", installer, Md5Hex(installer), other.Sign(installer), KeyPath(),
       false},
      {"no key installed", installer, Md5Hex(installer), key_.Sign(installer), no_key, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateSettings settings = Settings();
    settings.key_path = c.key;
    CUpdateCheck checker(nullptr, settings);
    // Written anew for each case, since a refusal deletes the file and the next case would find
    // nothing to verify.
    WriteWholeFile(Installer(), c.file);
    EXPECT_EQ(checker.VerifyInstaller(c.md5, Installer(), c.signature), c.good);
    EXPECT_EQ(fs::exists(Installer()), c.good) << "a refused file is gone";
  }
}

// The check right before the installer runs reads the file as it is then.
TEST_F(UpdateTest, VerificationAtRunTimeSeesTheFileAsItIsThen) {
  fs::create_directories(Folder());
  const std::string installer = "#!/bin/sh\n" + std::string(500, 'y');
  WriteWholeFile(Installer(), installer);
  // VerifyInstallerForRun is given no signature and no MD5. It relies on the signature file kept
  // under the installer's SignaturePathOf() name, so both files must be in place before the call.
  WriteWholeFile(CUpdateCheck::SignaturePathOf(Installer()), key_.Sign(installer));
  EXPECT_TRUE(CUpdateCheck::VerifyInstallerForRun(Installer(), KeyPath()));
  // The stored signature stays as it was while the installer grows, as if the file had been
  // altered after its download was accepted. The refusal then has to remove both files, not just
  // the installer.
  WriteWholeFile(Installer(), installer + "\nrm -rf ~\n");
  EXPECT_FALSE(CUpdateCheck::VerifyInstallerForRun(Installer(), KeyPath()));
  EXPECT_FALSE(fs::exists(Installer()));
  EXPECT_FALSE(fs::exists(CUpdateCheck::SignaturePathOf(Installer())));
}

// ---- Transfers.

TEST_F(UpdateTest, TransfersKeepTheirLimits) {
  // One byte over the page limit, next to "/fits" at exactly 64 KiB: the pair pins the limit as
  // inclusive.
  server_.Serve("/big", Answer(200, std::string(64 * 1024 + 1, 'a')));
  server_.Serve("/fits", Answer(200, std::string(64 * 1024, 'a')));
  server_.Serve("/to-file", Redirect("file:///etc/passwd"));
  server_.Serve("/loop", Redirect(server_.Url("/loop")));
  server_.Serve("/hop", Redirect(server_.Url("/fits")));
  UpdateTransfer transfer(Settings().limits);
  EXPECT_FALSE(transfer.FetchPage(server_.Url("/big"))) << "the page is read up to 64 KiB";
  EXPECT_EQ(transfer.FetchPage(server_.Url("/fits")).value_or("").size(), 64u * 1024);
  EXPECT_TRUE(transfer.FetchPage(server_.Url("/hop"))) << "a redirect to http is followed";
  EXPECT_FALSE(transfer.FetchPage(server_.Url("/to-file"))) << "redirects stay on http/https";
  EXPECT_FALSE(transfer.FetchPage(server_.Url("/loop")));
  EXPECT_EQ(server_.Count("/loop"), 6u) << "the first request and five redirects";
  EXPECT_FALSE(transfer.FetchPage(server_.Url("/missing")));
  fs::create_directories(Folder());
  // DownloadToFile returns 0 for success and -1 for failure. The 1 MiB allowance here is ample, so
  // this failure comes from the missing file and not from the size.
  EXPECT_EQ(transfer.DownloadToFile(Installer(), server_.Url("/missing"), 1 << 20), -1);
  EXPECT_EQ(transfer.DownloadToFile(Installer(), server_.Url("/fits"), 64 * 1024 - 1), -1)
      << "one byte more than allowed";
  EXPECT_EQ(transfer.DownloadToFile(Installer(), server_.Url("/fits"), 64 * 1024), 0);
  struct stat info {};
  ASSERT_EQ(::stat(Installer().c_str(), &info), 0);
  // The mask drops the file type bits. 0700 lets the owner run the installer and gives nobody else
  // access to it.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_size, 64 * 1024);
}

// A server that accepts and then says nothing: the stop at exit ends the transfer at once.
TEST_F(UpdateTest, StopEndsAStalledTransferAtOnce) {
  server_.Serve("/vardel/update-pc.html", Stall());
  UpdateSettings settings = Settings();
  // Ten minutes, so that the low-speed limit can't be what ends the stalled transfer; only
  // destroying the checker can do so within the second allowed below.
  settings.limits.low_speed_time = 600s;
  auto checker = std::make_unique<CUpdateCheck>(nullptr, settings);
  RecordingCallback callback;
  callback.checker = checker.get();
  checker->SetCallback(&callback);
  checker->StartAutomatic();
  // The clock starts only once the request has reached the server, so the time measured is that of
  // stopping a transfer under way.
  ASSERT_TRUE(server_.WaitCount("/vardel/update-pc.html", 1));
  const auto start = std::chrono::steady_clock::now();
  checker.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // A check that was stopped has no result, so it must not be reported as "no update" either.
  EXPECT_EQ(callback.none + callback.available + callback.downloaded, 0);
}

// ---- The whole check against the stand-in.

struct CheckRun {
  std::unique_ptr<CUpdateCheck> checker;
  RecordingCallback callback;
  std::atomic<int> notices{0};
};

std::unique_ptr<CheckRun> MakeRun(UpdateSettings settings, int notice_answer) {
  auto run = std::make_unique<CheckRun>();
  run->checker = std::make_unique<CUpdateCheck>(nullptr, std::move(settings));
  run->callback.checker = run->checker.get();
  run->checker->SetCallback(&run->callback);
  CheckRun* raw = run.get();
  run->checker->SetNoticeRunner([raw, notice_answer](const QString& version) {
    EXPECT_EQ(version, "1.0.0.3");
    ++raw->notices;
    return notice_answer;
  });
  return run;
}

// An automatic check that finds nothing newer says nothing, while one asked for reports it once.
// Both leave the installer alone, as the request count of zero shows.
TEST_F(UpdateTest, SameVersionIsSilentUnlessAsked) {
  Publish("1.0.0.2", "same");
  fs::create_directories(Folder());
  WriteWholeFile(Folder() + "/VardelUpdateVerSion.ini", "old");
  auto automatic = MakeRun(Settings(), 1);
  automatic->checker->StartAutomatic();
  // Waiting for the request comes first: Busy() alone could also be false because the round had
  // not begun yet.
  ASSERT_TRUE(server_.WaitCount("/vardel/update-pc.html", 1));
  ASSERT_TRUE(WaitFor([&] { return !automatic->checker->Busy(); }));
  EXPECT_EQ(automatic->callback.none, 0);
  EXPECT_FALSE(fs::exists(Folder() + "/VardelUpdateVerSion.ini")) << "the version file goes";

  auto asked = MakeRun(Settings(), 1);
  ASSERT_TRUE(asked->checker->StartOnDemand());
  ASSERT_TRUE(WaitFor([&] { return asked->callback.none == 1; }));
  EXPECT_EQ(server_.Count("/files/Vardel"), 0u);

  Publish("1.0.0.1", "older");  // older: no update either
  auto older = MakeRun(Settings(), 1);
  ASSERT_TRUE(older->checker->StartOnDemand());
  ASSERT_TRUE(WaitFor([&] { return older->callback.none == 1; }));
  EXPECT_EQ(older->callback.available, 0);
}

TEST_F(UpdateTest, DeclinedNoticeDownloadsNothingAndAsksAgain) {
  Publish("1.0.0.3", "installer bytes");
  UpdateSettings settings = Settings();
  // A short interval brings the next automatic round within the test; the fixture's one hour would
  // outlast WaitFor.
  settings.next_interval = [] { return std::chrono::milliseconds(10); };
  auto run = MakeRun(settings, CUpdateCheck::kNoticeDeclined);
  run->checker->StartAutomatic();
  // At least two, not exactly two, because further rounds may run between two polls.
  ASSERT_TRUE(WaitFor([&] { return run->notices >= 2; })) << "the next round asks again";
  // Ends the rounds before the counts are read, so that no later round can change them.
  run->checker.reset();
  EXPECT_EQ(server_.Count("/files/Vardel"), 0u);
  EXPECT_EQ(run->callback.downloaded, 0);
  EXPECT_FALSE(fs::exists(Installer()));
}

TEST_F(UpdateTest, NewerVersionDownloadsAndIsReported) {
  // Far larger than the "1 KB" the page names, yet allowed: the limit for that text is 1049702
  // bytes and this installer has 200010. The size bounds the download and need not match it.
  const std::string bytes = "#!/bin/sh\n" + std::string(200000, 'i');
  Publish("1.0.0.3", bytes);
  struct Case {
    const char* name;
    std::optional<uint32_t> update_notice;
    int notices;  // shown before the download
  } cases[] = {{"notice accepted", std::nullopt, 1}, {"UpdateNotice 1: no notice", 1u, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The registry lasts for the whole test, so each case first clears what the one before it set.
    // Without the value the notice is shown; with 1 the download goes ahead without asking.
    platform_.registry->values.erase("UpdateNotice");
    if (c.update_notice) platform_.registry->values["UpdateNotice"] = *c.update_notice;
    auto run = MakeRun(Settings(), 1);
    ASSERT_TRUE(run->checker->StartOnDemand());
    // ready is the last report of a successful check, so the other counters and the installer on
    // disk can be read once it has arrived.
    ASSERT_TRUE(WaitFor([&] { return run->callback.ready == 1; }));
    EXPECT_EQ(run->notices, c.notices);
    EXPECT_EQ(run->callback.downloaded, 1);
    EXPECT_EQ(ReadWholeFile(Installer()), bytes);
    EXPECT_TRUE(CUpdateCheck::VerifyInstallerForRun(Installer(), KeyPath()));
  }
}

TEST_F(UpdateTest, RefusedInstallersAreTriedFiveTimesAndNotReported) {
  const std::string bytes = "#!/bin/sh\nforged\n";
  TestSigningKey forger;
  struct Case {
    const char* name;
    std::function<void()> publish;
  } cases[] = {
      {"404 for the installer",
       [&] {
         Publish("1.0.0.3", bytes);
         server_.Serve("/files/Vardel", Answer(404, "gone"));
       }},
      // Page and MD5 match the file; only the signature is not the maker's.
      {"forged installer", [&] { Publish("1.0.0.3", bytes, forger.Sign(bytes)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.publish();
    // The server keeps counting through all cases, so each one compares against the count at its
    // start.
    const size_t before = server_.Count("/files/Vardel");
    platform_.registry->values["UpdateNotice"] = 1;
    auto run = MakeRun(Settings(), 1);
    ASSERT_TRUE(run->checker->StartOnDemand());
    ASSERT_TRUE(WaitFor([&] { return !run->checker->Busy(); }));
    // Both failures use up all five attempts: the one where nothing arrives, and the one where the
    // whole file arrives and fails its signature.
    EXPECT_EQ(server_.Count("/files/Vardel") - before, 5u);
    EXPECT_EQ(run->callback.downloaded + run->callback.ready + run->callback.none, 0);
    EXPECT_FALSE(fs::exists(Installer()));
  }
}

// An installer the maker signed long ago, offered by a page naming a version the maker never
// published, is not taken: the page counts only with the maker's signature of its own bytes.
TEST_F(UpdateTest, PageCountsOnlyWithTheMakersSignature) {
  const std::string old_installer = "#!/bin/sh\necho 1.0.0.1\n";
  TestSigningKey other;
  const std::string old_page = Page("1.0.0.1", Md5Hex(old_installer));
  // Names a far newer version together with the right MD5 of a genuinely signed installer.
  // Everything after the page would pass, so the page's own signature is all that can stop the
  // download.
  const std::string forged_page = Page("9.9.9.9", Md5Hex(old_installer));
  struct Case {
    const char* name;
    std::string page;
    std::optional<std::string> signature;  // nullopt: none there (404)
    int none;                              // "no update" reports
  } cases[] = {
      {"no signature", forged_page, std::nullopt, 0},
      {"the signature of an older page", forged_page, key_.Sign(old_page), 0},
      {"another key's signature", forged_page, other.Sign(forged_page), 0},
      {"cut signature", forged_page, key_.Sign(forged_page).substr(0, 63), 0},
      {"a byte more", forged_page, key_.Sign(forged_page) + "x", 0},
      // An old page the maker signed names an old version, which is never newer.
      {"old signed page", old_page, key_.Sign(old_page), 1},
  };
  server_.Serve("/files/Vardel", Answer(200, old_installer));
  server_.Serve("/files/Vardel.sig", Answer(200, key_.Sign(old_installer)));
  platform_.registry->values["UpdateNotice"] = 1;  // a newer version would download at once
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Serve("/vardel/update-pc.html", Answer(200, c.page));
    server_.Serve("/vardel/update-pc.html.sig",
                  c.signature ? Answer(200, *c.signature) : Answer(404, "none"));
    const size_t asked = server_.Count("/vardel/update-pc.html.sig");
    auto run = MakeRun(Settings(), 1);
    ASSERT_TRUE(run->checker->StartOnDemand());
    ASSERT_TRUE(WaitFor([&] { return !run->checker->Busy(); }));
    // Exactly one request: unlike an installer, a refused page signature is not tried again within
    // the check.
    EXPECT_EQ(server_.Count("/vardel/update-pc.html.sig") - asked, 1u);
    EXPECT_EQ(run->callback.none, c.none);
    EXPECT_EQ(run->callback.available + run->callback.downloaded + run->callback.ready, 0);
    EXPECT_EQ(server_.Count("/files/Vardel"), 0u);
    EXPECT_FALSE(fs::exists(Installer()));
  }
}

// The page's size bounds the download: a server that sends more than it says, or without end,
// fills no disk; the attempt fails and what came is deleted.
TEST_F(UpdateTest, DownloadStopsPastThePagesSize) {
  // 1024 + 102 + 1048576 = 1049702 bytes, taken from the same "1 KB" that Publish puts in the page
  // by default.
  const uint64_t limit = DownloadLimit("1 KB");
  std::string fits(limit, 'f');
  // Replaces ten bytes with ten, so the length stays exactly at the limit.
  fits.replace(0, 10, "#!/bin/sh\n");
  struct Case {
    const char* name;
    std::string bytes;
    bool endless;
    bool accepted;
  } cases[] = {
      {"as big as allowed", fits, false, true},
      {"one byte more", fits + "!", false, false},
      {"without end", "#!/bin/sh\n", true, false},
  };
  platform_.registry->values["UpdateNotice"] = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Signs whatever bytes the case has, so the one-byte-longer installer has a good MD5 and
    // signature and only its size can fail it. The endless answer then takes the installer's place
    // on the server.
    Publish("1.0.0.3", c.bytes);
    if (c.endless) server_.Serve("/files/Vardel", Endless());
    const size_t before = server_.Count("/files/Vardel");
    auto run = MakeRun(Settings(), 1);
    ASSERT_TRUE(run->checker->StartOnDemand());
    // More time than the default, because the endless case reads up to the limit in each of its
    // five attempts.
    ASSERT_TRUE(WaitFor([&] { return !run->checker->Busy(); }, 120s));
    EXPECT_EQ(run->callback.ready, c.accepted ? 1 : 0);
    EXPECT_EQ(server_.Count("/files/Vardel") - before, c.accepted ? 1u : 5u);
    EXPECT_EQ(fs::exists(Installer()), c.accepted);
    if (c.endless) {  // the limit, and what the sockets between held
      EXPECT_LT(server_.LargestEndlessAnswer("/files/Vardel"), 32u << 20);
    }
    // An accepted installer would otherwise still be there in the next case and make a refused
    // download look kept.
    fs::remove(Installer());
    fs::remove(CUpdateCheck::SignaturePathOf(Installer()));
  }
}

TEST_F(UpdateTest, NoKeyNoDownload) {
  Publish("1.0.0.3", "bytes");
  platform_.registry->values["UpdateNotice"] = 1;
  UpdateSettings settings = Settings();
  // The page and the installer are both properly signed, so the missing key file is the only thing
  // that holds the check back.
  settings.key_path = tree_.Root() + "/nowhere.pem";
  auto run = MakeRun(settings, 1);
  ASSERT_TRUE(run->checker->StartOnDemand());
  ASSERT_TRUE(WaitFor([&] { return !run->checker->Busy(); }));
  EXPECT_TRUE(server_.Requests().empty()) << "nothing could be proven: nothing is asked";
  EXPECT_EQ(run->callback.downloaded + run->callback.none, 0);
}

TEST_F(UpdateTest, OneCheckAtATime) {
  // The stalled answer holds the first check open, so that the second start meets a busy checker.
  server_.Serve("/vardel/update-pc.html", Stall());
  auto run = MakeRun(Settings(), 1);
  run->checker->StartAutomatic();
  ASSERT_TRUE(server_.WaitCount("/vardel/update-pc.html", 1));
  EXPECT_TRUE(run->checker->Busy());
  EXPECT_FALSE(run->checker->StartOnDemand()) << "no second check while one runs";
  run->checker.reset();
  EXPECT_EQ(server_.Count("/vardel/update-pc.html"), 1u);
}

TEST_F(UpdateTest, NoPageConfiguredNoRequest) {
  UpdateSettings settings = Settings();
  settings.page_url.clear();
  auto run = MakeRun(settings, 1);
  run->checker->StartAutomatic();
  // The start is still accepted without an address; the check then ends by itself and leaves the
  // checker idle, with no request made.
  ASSERT_TRUE(run->checker->StartOnDemand());
  ASSERT_TRUE(WaitFor([&] { return !run->checker->Busy(); }));
  EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
