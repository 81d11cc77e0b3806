// The photo sorter on pictures made by exiftool, in a temporary picture folder.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "service/db/db_accessors.h"
#include "service/gui_requests/auto_tiding_table.h"
#include "service/state/globals.h"
#include "service/state/service_times.h"
#include "service/host/tasks.h"
#include "service/tiding/auto_tiding.h"
#include "tests/service/db/db_fixture.h"
#include "tests/support/child_process.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A JPEG without metadata: frame header, scan, end.
const std::string kPlainJpeg(
    "\xFF\xD8\xFF\xC0\x00\x0B\x08\x00\x10\x00\x20\x01\x01\x11\x00"
    "\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00\x01\x02\x03\xFF\xD9",
    30);

// The photos are made once for the suite and shared, so tests work on copies placed in the picture
// folder by Put and leave the originals alone.
class TidingTest : public DbTest {
 protected:
  static void SetUpTestSuite() {
    photos_ = new TempDir;
    WriteFile(Photo("plain.jpg"), kPlainJpeg);
    // exiftool writes big-endian unless told otherwise.
    Exiftool({"-DateTimeOriginal=2013:05:17 10:20:30"}, "may17.jpg");
    Exiftool({"-DateTimeOriginal=2020:01:02 03:04:05", "-ExifByteOrder=II"}, "jan02_le.jpg");
    // This photo carries a date, but not the one sorting goes by, so a pass has to leave it in
    // place.
    Exiftool({"-ModifyDate=2013:05:17 10:20:30"}, "modified_only.jpg");
  }
  static void TearDownTestSuite() { delete photos_; }

  static std::string Photo(const std::string& name) { return *photos_ / name; }
  // Tags and path stand in single quotes for the shell, so neither may contain one. A failed
  // ASSERT returns from this function alone; SetUpTestSuite would go on to the next photo.
  static void Exiftool(const std::vector<std::string>& tags, const std::string& name) {
    WriteFile(Photo(name), kPlainJpeg);
    std::string command = "exiftool -q -overwrite_original";
    for (const std::string& tag : tags) command += " '" + tag + "'";
    command += " '" + Photo(name) + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // The base fixture comes first because the calls below need its database and folder. The picture
  // folder is then registered as the default one, and the switch is set to "1", so a test that
  // wants sorting off has to say so itself.
  void SetUp() override {
    DbTest::SetUp();
    saved_times_ = g_ServiceTimes;
    g_StopFlag = false;
    fs::create_directories(Pics());
    DefaultShareDirs dirs;
    dirs.def_pic = Pics();
    ASSERT_EQ(SetDefaultDir(dirs), 0);
    ASSERT_EQ(CreateAutoTidingTable(), 0);
    ASSERT_EQ(SetTidingStatusByType(kTidingByDate, "1"), 0);
  }
  // Both globals outlive a test: a stop flag left set or a shortened period would otherwise carry
  // over into whatever runs next in the process.
  void TearDown() override {
    g_StopFlag = false;
    g_ServiceTimes = saved_times_;
    DbTest::TearDown();
  }

  std::string Pics() const { return dir_ / "pics"; }
  std::string Pic(const std::string& rel) const { return Pics() + "/" + rel; }
  // A copy of a photo at pics/rel, last modified an hour ago unless fresh.
  void Put(const std::string& rel, const std::string& photo, bool fresh = false) const {
    // Creating the parent lets rel name a sub-folder, so "2013-05-17/a.jpg" also makes the date
    // folder.
    fs::create_directories(fs::path(Pic(rel)).parent_path());
    fs::copy_file(Photo(photo), Pic(rel), fs::copy_options::overwrite_existing);
    if (!fresh) Settle(rel);
  }
  void Settle(const std::string& rel) const {
    fs::last_write_time(Pic(rel), fs::file_time_type::clock::now() - 1h);
  }
  // Names in a folder, sub-folders with a trailing "/".
  static std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    // is_directory follows links, so the link check is what keeps a linked folder apart from a
    // real one: the first is listed as "2013-05-17", the second as "2013-05-17/".
    for (const auto& entry : fs::directory_iterator(folder))
      names.insert(entry.path().filename().string() +
                   (entry.is_directory() && !entry.is_symlink() ? "/" : ""));
    return names;
  }

  static inline TempDir* photos_ = nullptr;
  ServiceTimes saved_times_;
};

// Two pictures qualify, one in each byte order and one with an upper-case extension. The others
// each miss one condition: the right date tag, any metadata, a picture's extension, a place
// directly in the folder, a visible name, a finished name, or being a regular file rather than a
// link.
TEST_F(TidingTest, OnePassMovesDatedPicturesOnly) {
  Put("a.jpg", "may17.jpg");
  Put("b.JPG", "jan02_le.jpg");
  Put("modified.jpg", "modified_only.jpg");
  Put("plain.jpg", "plain.jpg");
  WriteFile(Pic("notes.txt"), "2013:05:17 10:20:30");
  Settle("notes.txt");
  Put("sub/inner.jpg", "may17.jpg");
  Put(".hidden.jpg", "may17.jpg");
  Put("upload.jpgvardel.rename", "may17.jpg");
  fs::create_symlink(Photo("may17.jpg"), Pic("link.jpg"));

  ASSERT_EQ(TidingPass(), 0);

  EXPECT_EQ(Names(Pics()), (std::set<std::string>{"2013-05-17/", "2020-01-02/", "modified.jpg",
                                                  "plain.jpg", "notes.txt", "sub/", ".hidden.jpg",
                                                  "upload.jpgvardel.rename", "link.jpg"}));
  EXPECT_EQ(Names(Pic("2013-05-17")), std::set<std::string>{"a.jpg"});
  EXPECT_EQ(Names(Pic("2020-01-02")), std::set<std::string>{"b.JPG"});
  EXPECT_EQ(Names(Pic("sub")), std::set<std::string>{"inner.jpg"});
  EXPECT_EQ(ReadFile(Pic("2013-05-17/a.jpg")), ReadFile(Photo("may17.jpg")));
  EXPECT_EQ(ReadFile(Pic("2020-01-02/b.JPG")), ReadFile(Photo("jan02_le.jpg")));
}

TEST_F(TidingTest, OnlyTheSwitchOneSorts) {
  Put("a.jpg", "may17.jpg");
  // "11" starts with the accepted value and "" is empty, so the whole text has to be compared, not
  // just its first character.
  for (const char* status : {"0", "", "11", "on"}) {
    SCOPED_TRACE(status);
    ASSERT_EQ(SetTidingStatusByType(kTidingByDate, status), 0);
    ASSERT_EQ(TidingPass(), 0);
    EXPECT_EQ(Names(Pics()), std::set<std::string>{"a.jpg"});
  }
  // The same file moves once the status is "1", which shows that the status alone held it back
  // before.
  ASSERT_EQ(SetTidingStatusByType(kTidingByDate, "1"), 0);
  ASSERT_EQ(TidingPass(), 0);
  EXPECT_EQ(Names(Pics()), std::set<std::string>{"2013-05-17/"});
}

TEST_F(TidingTest, AFileStillBeingWrittenWaits) {
  Put("a.jpg", "may17.jpg", true);
  ASSERT_EQ(TidingPass(), 0);
  EXPECT_EQ(Names(Pics()), std::set<std::string>{"a.jpg"});
  // Nothing but the modification time changes here, so the second pass differs from the first by
  // the file's age alone.
  Settle("a.jpg");
  ASSERT_EQ(TidingPass(), 0);
  EXPECT_EQ(Names(Pics()), std::set<std::string>{"2013-05-17/"});
}

TEST_F(TidingTest, TakenNamesAreNeverWrittenOver) {
  // Another picture under the name, one of the same size with a byte changed, and the same one.
  Put("2013-05-17/a.jpg", "plain.jpg");
  std::string changed = ReadFile(Photo("may17.jpg"));
  // Flipping one bit of the last byte keeps the size, so comparing sizes or the start of the files
  // would wrongly take the two for the same picture.
  changed.back() ^= 1;
  WriteFile(Pic("2013-05-17/b.jpg"), changed);
  Put("2013-05-17/c.jpg", "may17.jpg");
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) Put(name, "may17.jpg");

  ASSERT_EQ(TidingPass(), 0);
  EXPECT_EQ(Names(Pics()), std::set<std::string>{"2013-05-17/"});
  // Different content under the name gives the newcomer a number and the extension again: a.jpg
  // becomes a.jpg.(0).jpg. For c.jpg the target is already identical, so the source goes away and
  // no second copy appears.
  EXPECT_EQ(Names(Pic("2013-05-17")), (std::set<std::string>{"a.jpg", "a.jpg.(0).jpg", "b.jpg",
                                                             "b.jpg.(0).jpg", "c.jpg"}));
  EXPECT_EQ(ReadFile(Pic("2013-05-17/a.jpg")), kPlainJpeg);
  EXPECT_EQ(ReadFile(Pic("2013-05-17/b.jpg")), changed);
  for (const char* name : {"a.jpg.(0).jpg", "b.jpg.(0).jpg", "c.jpg"})
    EXPECT_EQ(ReadFile(Pic(std::string("2013-05-17/") + name)), ReadFile(Photo("may17.jpg")));

  // A second picture of the same name takes the next free name.
  Put("a.jpg", "may17.jpg");
  ASSERT_EQ(TidingPass(), 0);
  // This picture equals a.jpg.(0).jpg byte for byte, yet it gets number 1: a match with a numbered
  // copy does not count as already being there.
  EXPECT_TRUE(fs::exists(Pic("2013-05-17/a.jpg.(1).jpg")));
}

// A date folder's name taken by a link (out of the picture folder, within it, or to nothing)
// or by a file: the picture stays where it is, and nothing is written through the link.
TEST_F(TidingTest, OnlyRealDateFoldersAreMovedInto) {
  const std::string elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(Pic("inner"));
  fs::create_symlink(elsewhere, Pic("2013-05-17"));
  Put("a.jpg", "may17.jpg");
  // The pass still returns 0 when a picture could not be moved; the failure shows in the folder,
  // not in the result.
  ASSERT_EQ(TidingPass(), 0);
  EXPECT_EQ(Names(Pics()), (std::set<std::string>{"a.jpg", "2013-05-17", "inner/"}));
  EXPECT_TRUE(fs::is_empty(elsewhere));

  fs::create_symlink(elsewhere, Pic("2014-01-02"));
  fs::create_symlink("inner", Pic("2014-01-03"));
  fs::create_symlink(dir_ / "nothing", Pic("2014-01-04"));
  WriteFile(Pic("2014-01-05"), "a file");
  for (const char* date : {"2014:01:02", "2014:01:03", "2014:01:04", "2014:01:05"}) {
    SCOPED_TRACE(date);
    // A hand-made ExifInfo sends the one photo to dates other than its own, so each kind of taken
    // name can be tried without making more photos.
    ExifInfo info;
    info.date_time = std::string(date) + " 10:00:00";
    info.exif_found = true;
    EXPECT_EQ(MoveFileToDateFolder(Pic("a.jpg"), info), -1);
    EXPECT_EQ(ReadFile(Pic("a.jpg")), ReadFile(Photo("may17.jpg")));
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(fs::is_empty(Pic("inner")));
  // Creating a folder or file through the dangling link would have made its target appear here.
  EXPECT_FALSE(fs::exists(dir_ / "nothing"));
  EXPECT_EQ(ReadFile(Pic("2014-01-05")), "a file");
  EXPECT_EQ(fs::read_symlink(Pic("2014-01-03")), "inner");
}

// A date folder that is the mount point of another file system: the picture is copied, then
// removed. The mount is made in a mount namespace of this thread alone.
TEST_F(TidingTest, MovesAcrossFileSystems) {
  fs::create_directories(Pic("2013-05-17"));
  // The mounts are made private first, since a new namespace can still share mount events with the
  // old one and the tmpfs would then show up outside this thread. Both calls need privileges,
  // hence the skip.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace: " << std::strerror(errno);
  if (mount("tmpfs", Pic("2013-05-17").c_str(), "tmpfs", 0, "size=4m") != 0)
    GTEST_SKIP() << "no tmpfs: " << std::strerror(errno);
  // A shared_ptr made with a deleter runs it even for a null pointer. This unmounts on every way
  // out of the test body, before TearDown runs.
  std::shared_ptr<void> unmount(nullptr, [&](void*) { umount2(Pic("2013-05-17").c_str(), 0); });
  Put("a.jpg", "may17.jpg");
  // A mode that a plain file creation is unlikely to give shows that the copy takes over the
  // source's permissions.
  fs::permissions(Pic("a.jpg"), fs::perms(0640));

  ASSERT_EQ(TidingPass(), 0);
  EXPECT_FALSE(fs::exists(Pic("a.jpg")));
  const std::string moved = Pic("2013-05-17/a.jpg");
  EXPECT_EQ(ReadFile(moved), ReadFile(Photo("may17.jpg")));
  EXPECT_EQ(fs::status(moved).permissions(), fs::perms(0640));
}

TEST(DateFolderNameTest, OnlyYearMonthDay) {
  // An empty second entry means that no folder name is given. The ten date characters must stand
  // alone or be followed by a space: "2013:05:17" passes, while the same text followed by "T" or a
  // tab does not.
  const std::pair<std::string, std::string> kCases[] = {
      {"2013:05:17 10:20:30", "2013-05-17"},
      {"2013:05:17", "2013-05-17"},
      {"1999:12:31 23:59:59", "1999-12-31"},
      {"", ""},
      {"2013:05:1", ""},
      {"2013:5:17 10:20:30", ""},
      {"2013-05-17 10:20:30", ""},
      {"2013:05:17T10:20:30", ""},
      {"2013:05:17\t10", ""},
      {"0000:00:00 00:00:00", ""},
      {"2013:00:17", ""},
      {"2013:13:17", ""},
      {"2013:05:00", ""},
      {"2013:05:32", ""},
      {"20a3:05:17", ""},
      {"../../etc/x", ""},
      {"2013:05/17", ""},
      {"    :  :  ", ""},
  };
  for (const auto& [date, folder] : kCases) {
    SCOPED_TRACE(date);
    EXPECT_EQ(DateFolderName(date).value_or(""), folder);
  }
}

// A picture whose date is no date stays where it is.
TEST_F(TidingTest, BadDatesMoveNothing) {
  for (const char* date : {"", "2013:05:17/../x", "0000:00:00 00:00:00"}) {
    SCOPED_TRACE(date);
    Put("a.jpg", "may17.jpg");
    ExifInfo info;
    info.date_time = date;
    // With the metadata marked as found, the date text alone decides that the move is refused.
    info.exif_found = true;
    EXPECT_EQ(MoveFileToDateFolder(Pic("a.jpg"), info), -1);
    EXPECT_EQ(Names(Pics()), std::set<std::string>{"a.jpg"});
  }
}

// The task sorts at once, sees the switch at its next pass and ends on the stop flag, even
// within its one-minute sleep.
TEST_F(TidingTest, TaskFollowsTheSwitchAndEndsOnStop) {
  g_ServiceTimes.stop_poll = 5ms;
  // With the short period a first pass that still reads "0" is soon followed by another; a
  // one-minute sleep would outlast the 20-second wait.
  g_ServiceTimes.tiding_period = 10ms;
  ASSERT_EQ(SetTidingStatusByType(kTidingByDate, "0"), 0);
  Put("a.jpg", "may17.jpg");
  std::thread task(StartAutoTiding);
  ASSERT_EQ(SetTidingStatusByType(kTidingByDate, "1"), 0);
  // EXPECT rather than ASSERT, because returning here would destroy a thread that has not been
  // joined and end the whole test program.
  EXPECT_TRUE(WaitFor([&] { return fs::exists(Pic("2013-05-17/a.jpg")); }, 20s));
  g_StopFlag = true;
  task.join();
}

// The period keeps its normal length here. Once the photo has moved, the task is heading into its
// long sleep, and join returns soon only if the stop flag is polled during it.
TEST_F(TidingTest, TaskEndsOnStopWithinItsSleep) {
  g_ServiceTimes.stop_poll = 5ms;
  Put("a.jpg", "may17.jpg");
  std::thread task(StartAutoTiding);
  EXPECT_TRUE(WaitFor([&] { return fs::exists(Pic("2013-05-17/a.jpg")); }, 20s));
  g_StopFlag = true;
  task.join();
}

TEST_F(TidingTest, TaskEndsWhenTheSwitchCannotBeRead) {
  g_ServiceTimes.stop_poll = 5ms;
  g_ServiceTimes.tiding_period = 10ms;
  // Set by the task's thread and polled by this one, so it has to be atomic.
  std::atomic<bool> ended = false;
  std::thread task([&] {
    StartAutoTiding();
    ended = true;
  });
  // Replaced in one transaction, so the task never finds the table missing and makes it anew.
  Sql("begin; drop table AutoTiding; create table AutoTiding(other int); commit;");
  EXPECT_TRUE(WaitFor([&] { return ended.load(); }, 20s));
  // The task should have ended by itself already; the flag makes sure join returns even if the
  // expectation above failed.
  g_StopFlag = true;
  task.join();
}

}  // namespace
