#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "common/charset.h"
#include "service/db/database.h"
#include "service/share/share_table.h"
#include "service/state/globals.h"
#include "tests/service/db/db_fixture.h"
#include "tests/support/listing_reference.h"

namespace fs = std::filesystem;

namespace {

const char* const kAccount = "me@example.com";

// The six default folders in column order, with their markers.
const std::vector<std::pair<std::string, std::string>> kDefaults = {
    {kMarkerDefault, "def"},     {kMarkerPic, "pic"}, {kMarkerMusic, "music"},
    {kMarkerVideo, "video"},     {kMarkerDoc, "doc"}, {kMarkerInstant, "instant"},
};

class SharedPathTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    root_ = fs::canonical(dir_.Path()).string();
    for (const char* d : {"photos/a", "photos2/a", "secret", "friends/sub", "others", "o'q"})
      fs::create_directories(R(d));
    for (const auto& [marker, name] : kDefaults) fs::create_directories(R("defaults/" + name + "/sub"));
    WriteFile(R("photos/f.txt"), "x");
    fs::create_directory_symlink(R("secret"), R("photos/out"));
    fs::create_directory_symlink(R("photos"), R("link_to_photos"));

    ASSERT_EQ(SetShareInfo({R("photos"), R("o'q")}), 0);
    DefaultShareDirs dirs{R("defaults/def"),   R("defaults/pic"), R("defaults/music"),
                          R("defaults/video"), R("defaults/doc"), R("defaults/instant")};
    ASSERT_EQ(SetDefaultDir(dirs), 0);
    ASSERT_EQ(WriteLogOnInfo({kAccount, "pw"}), 0);
    AddRecord(R("friends"), kAccount);
    AddRecord(R("others"), "someone@else");
  }

  std::string R(const std::string& rel) const { return root_ + "/" + rel; }

  void AddRecord(const std::string& path, const std::string& from) {
    auto quote = [](std::string text) {
      for (size_t i = 0; (i = text.find('\'', i)) != std::string::npos; i += 2) text.insert(i, 1, '\'');
      return "'" + text + "'";
    };
    Sql("insert into vd_share_file values (" + quote(path) + ",'1','0','','f','','2013-01-01'," +
        quote(from) + ")");
  }

  std::string root_;
};

}  // namespace

TEST_F(SharedPathTest, CheckSharedPathTable) {
  struct Case {
    std::string path;
    int expected;
  };
  const std::vector<Case> cases = {
      {R("photos"), 0},
      {R("photos/a"), 0},
      {R("photos/a/"), 0},
      {R("photos//a/./"), 0},
      {R("o'q"), 0},
      {R("link_to_photos/a"), 0},             // a link into a share lands inside it
      {R("photos2/a"), kPathNotShared},       // same name prefix, another folder
      {R("photos2"), kPathNotShared},
      {R("photos/../secret"), kPathNotShared},
      {R("photos/a/../../secret"), kPathNotShared},
      {R("photos/out"), kPathNotShared},      // symlink out of the share
      {R("secret"), kPathNotShared},
      {root_, kPathNotShared},
      {"/", kPathNotShared},
      {"/../../" + R("photos"), kPathNotShared},  // climbs above "/"
      {R("friends/sub"), 0},                  // share record of the stored account
      {R("others"), kPathNotShared},          // share record of another account
      {R("photos/missing"), kPathNoSuchFolder},
      {R("photos/f.txt"), kPathNoSuchFolder},
      {"", kPathNoSuchFolder},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckSharedPath(c.path), c.expected) << c.path;

  // "\\" from outside is read as "/".
  std::string backslashed = R("photos/a");
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  EXPECT_EQ(CheckSharedPath(backslashed), 0);
  std::string escaping = R("photos\\..\\secret");
  EXPECT_EQ(CheckSharedPath(escaping), kPathNotShared);
}

TEST_F(SharedPathTest, RelativePathIsTakenFromTheWorkingFolder) {
  std::string cwd = fs::current_path().string();
  fs::current_path(R("photos"));
  int inside = CheckSharedPath("a");
  int outside = CheckSharedPath("../secret");
  fs::current_path(cwd);
  EXPECT_EQ(inside, 0);
  EXPECT_EQ(outside, kPathNotShared);
}

TEST_F(SharedPathTest, EmptyEntriesNeverMatch) {
  ASSERT_EQ(SetShareInfo({"", "relative/photos"}), 0);
  ASSERT_EQ(SetDefaultDir(DefaultShareDirs{}), 0);
  AddRecord("", kAccount);
  for (const char* d : {"secret", "photos", "friends"})
    EXPECT_EQ(CheckSharedPath(R(d)), d == std::string("friends") ? 0 : kPathNotShared) << d;
  EXPECT_FALSE(IsShareDir(R("secret")));
}

TEST_F(SharedPathTest, ShareRecordsAreTheStoredAccountsOnly) {
  EXPECT_TRUE(IsShareDir(R("friends")));
  EXPECT_TRUE(IsShareDir(R("friends/sub/")));
  EXPECT_FALSE(IsShareDir(R("others")));
  ASSERT_EQ(ClearLogOnInfo(), 0);
  EXPECT_FALSE(IsShareDir(R("friends")));
  EXPECT_EQ(CheckSharedPath(R("friends")), kPathNotShared);
  // A missing table is no share, not a failure.
  ASSERT_EQ(WriteLogOnInfo({kAccount, "pw"}), 0);
  Sql("drop table vd_share_file");
  EXPECT_FALSE(IsShareDir(R("friends")));
}

// The roots are kept between checks; whatever changes them, through this connection or
// another one, counts at the next check.
TEST_F(SharedPathTest, TableChangesCountAtTheNextCheck) {
  fs::create_directories(R("later/sub"));
  const std::string later = "'" + R("later") + "'";
  struct Case {
    const char* what;
    std::function<void()> share, unshare;
  };
  const std::vector<Case> cases = {
      {"vd_share, other connection",
       [&] { Sql("insert into vd_share (path) values (" + later + ")"); },
       [&] { Sql("delete from vd_share where path=" + later); }},
      {"vd_defshare, other connection",
       [&] { Sql("update vd_defshare set def_music=" + later); },
       [&] { Sql("update vd_defshare set def_music='" + R("defaults/music") + "'"); }},
      {"share record, other connection", [&] { AddRecord(R("later"), kAccount); },
       [&] { Sql("delete from vd_share_file where sharePath=" + later); }},
      {"account of the records, other connection",
       [&] {
         AddRecord(R("later"), "someone@else");
         Sql("update vd_user set email='someone@else'");
       },
       [&] {
         Sql("update vd_user set email='" + std::string(kAccount) + "'");
         Sql("delete from vd_share_file where sharePath=" + later);
       }},
      {"vd_share, own connection", [&] { ASSERT_EQ(SetShareInfo({R("photos"), R("later")}), 0); },
       [&] { ASSERT_EQ(SetShareInfo({R("photos")}), 0); }},
      {"share record, own connection",
       [&] { ASSERT_EQ(Share_InsertRecord({1, 0, R("later"), ""}, "", {"f"}, kAccount), 0); },
       [&] { ASSERT_EQ(Share_DelRecord(R("later"), 1, {"f"}), 0); }},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(CheckSharedPath(R("later/sub")), kPathNotShared) << c.what;
    c.share();
    EXPECT_EQ(CheckSharedPath(R("later/sub")), 0) << c.what;
    c.unshare();
    EXPECT_EQ(CheckSharedPath(R("later/sub")), kPathNotShared) << c.what;
  }
  // A table dropped behind the service's back is no share any more.
  AddRecord(R("later"), kAccount);
  ASSERT_EQ(CheckSharedPath(R("later/sub")), 0);
  Sql("drop table vd_share_file");
  EXPECT_EQ(CheckSharedPath(R("later/sub")), kPathNotShared);
}

// Roots are kept resolved between checks; one that changed on disk since must be judged by
// where it leads now, both ways.
TEST_F(SharedPathTest, RootsChangedOnDiskAreJudgedByWhereTheyLeadNow) {
  for (const char* d : {"a/sub", "b/sub", "real/sub"}) fs::create_directories(R(d));
  fs::create_directory_symlink(R("a"), R("pointer"));
  ASSERT_EQ(SetShareInfo({R("pointer"), R("real"), R("not_yet")}), 0);
  ASSERT_EQ(CheckSharedPath(R("a/sub")), 0);
  ASSERT_EQ(CheckSharedPath(R("real/sub")), 0);
  ASSERT_EQ(CheckSharedPath(R("b/sub")), kPathNotShared);

  // The shared symlink now leads elsewhere: its old target is not shared any more.
  fs::remove(R("pointer"));
  fs::create_directory_symlink(R("b"), R("pointer"));
  EXPECT_EQ(CheckSharedPath(R("a/sub")), kPathNotShared);
  EXPECT_EQ(CheckSharedPath(R("b/sub")), 0);
  EXPECT_EQ(CheckSharedPath(R("pointer/sub")), 0);

  // A shared folder moved away and replaced by a symlink to another one.
  fs::rename(R("real"), R("moved"));
  fs::create_directory_symlink(R("secret"), R("real"));
  EXPECT_EQ(CheckSharedPath(R("moved/sub")), kPathNotShared);
  EXPECT_EQ(CheckSharedPath(R("secret")), 0);
  // ... and a real folder again, under the old name.
  fs::remove(R("real"));
  fs::create_directories(R("real/sub"));
  EXPECT_EQ(CheckSharedPath(R("secret")), kPathNotShared);
  EXPECT_EQ(CheckSharedPath(R("real/sub")), 0);

  // A shared folder that was missing when the roots were read, made later.
  fs::create_directories(R("not_yet/sub"));
  EXPECT_EQ(CheckSharedPath(R("not_yet/sub")), 0);
}

TEST_F(SharedPathTest, MarkersResolveToTheirFoldersAndPassTheShareTest) {
  ASSERT_EQ(SetShareInfo({}), 0);
  for (const auto& [marker, name] : kDefaults) {
    std::string resolved = FromDefaultMarkerPath(marker + "/sub");
    EXPECT_EQ(resolved, R("defaults/" + name + "/sub")) << marker;
    EXPECT_EQ(FromDefaultMarkerPathUtf8(marker + "/sub"), resolved) << marker;
    EXPECT_EQ(CheckSharedPath(resolved), 0) << marker;
  }
  EXPECT_EQ(FromDefaultMarkerPath("$DEFAULT_PIC$/2013/a.jpg"), R("defaults/pic/2013/a.jpg"));
  EXPECT_EQ(FromDefaultMarkerPath("/plain/$DEFAULT$"), "/plain/$DEFAULT$");
  EXPECT_EQ(FromDefaultMarkerPath("$DEFAULT_OTHER$/x"), "$DEFAULT_OTHER$/x");

  DefaultShareDirs dirs;
  ParseDefaultDir(dirs);
  dirs.def_pic.clear();
  ASSERT_EQ(SetDefaultDir(dirs), 0);
  EXPECT_EQ(FromDefaultMarkerPath("$DEFAULT_PIC$/2013/a.jpg"), "");
  EXPECT_EQ(FromDefaultMarkerPathUtf8("$DEFAULT_PIC$/2013/a.jpg"), "");
}

TEST_F(SharedPathTest, NonUtf8DefaultEncodingComparesRecordsAfterConversion) {
  // Folders and vd_share hold the default encoding, share records UTF-8.
  g_DefaultEncoding = "gb2312";
  const std::string utf8_name = "\xE5\x85\xB1\xE4\xBA\xAB";  // "shared" in Chinese
  const std::string gb_name = ConvertCharset("utf-8", "gb2312", utf8_name);
  ASSERT_NE(gb_name, utf8_name);
  fs::create_directories(R("friends") + "/" + gb_name + "/x");
  ASSERT_EQ(SetShareInfo({}), 0);
  Sql("delete from vd_share_file");
  AddRecord(R("friends") + "/" + utf8_name, kAccount);
  EXPECT_EQ(CheckSharedPath(R("friends") + "/" + gb_name + "/x"), 0);
  EXPECT_EQ(CheckSharedPath(R("friends")), kPathNotShared);
  // Without conversion the record names another folder, though no table changed.
  g_DefaultEncoding = "en";
  EXPECT_EQ(CheckSharedPath(R("friends") + "/" + gb_name + "/x"), kPathNotShared);
  g_DefaultEncoding = "gb2312";

  DefaultShareDirs dirs;
  dirs.def_pic = R("friends") + "/" + gb_name;
  ASSERT_EQ(SetDefaultDir(dirs), 0);
  EXPECT_EQ(FromDefaultMarkerPath("$DEFAULT_PIC$/a"), dirs.def_pic + "/a");
  EXPECT_EQ(FromDefaultMarkerPathUtf8("$DEFAULT_PIC$/a"), R("friends") + "/" + utf8_name + "/a");
}

TEST_F(SharedPathTest, RenameLeftoversLeaveThePlainDefaultFolder) {
  for (const auto& [marker, name] : kDefaults) {
    for (const char* file : {"a.jpg.vardel.rename", ".b.vardel.rename", "keep.jpg"})
      WriteFile(R("defaults/" + name + "/" + file), "x");
  }
  RemoveRenameLeftovers();
  for (const auto& [marker, name] : kDefaults) {
    bool cleaned = name != "def";
    for (const char* file : {"a.jpg.vardel.rename", ".b.vardel.rename"})
      EXPECT_EQ(fs::exists(R("defaults/" + name + "/" + file)), !cleaned) << name << " " << file;
    EXPECT_TRUE(fs::exists(R("defaults/" + name + "/keep.jpg"))) << name;
  }
}

TEST_F(SharedPathTest, ListFolderEntriesGivesFoldersFirstWithoutHiddenOnes) {
  std::string folder = R("listing");
  for (const char* d : {"sub1", ".hidden_dir"}) fs::create_directories(folder + "/" + d);
  WriteFile(folder + "/file1", "12345");
  WriteFile(folder + "/.hidden", "x");
  WriteFile(folder + "/up.vardel.rename", "x");
  std::vector<FolderEntry> entries = ListFolderEntries(folder + "/");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].type, 0);
  EXPECT_EQ(entries[0].name, "sub1");
  EXPECT_EQ(entries[0].size, 0);
  EXPECT_EQ(entries[1].type, 1);
  EXPECT_EQ(entries[1].name, "file1");
  EXPECT_EQ(entries[1].size, 5);
  std::regex time_format(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
  for (const FolderEntry& e : entries) EXPECT_TRUE(std::regex_match(e.time, time_format)) << e.time;
  EXPECT_TRUE(ListFolderEntries(R("missing")).empty());
}

// Reading a folder once, one status per entry, lists what two readings and a stat per entry
// listed: the same entries left out, folders first, each group in the system's order, a link
// seen as its target, sizes and local times.
TEST_F(SharedPathTest, ListFolderEntriesListsWhatReadingTwiceListed) {
  const std::string folder = R("kinds");
  fs::create_directories(folder);
  using Make = std::function<void(const std::string& path)>;
  const Make dir = [](const std::string& p) { fs::create_directory(p); };
  auto file = [](size_t size) -> Make {
    return [size](const std::string& p) { WriteFile(p, std::string(size, 'x')); };
  };
  auto link = [](const std::string& target) -> Make {
    return [target](const std::string& p) { fs::create_symlink(target, p); };
  };
  struct Case {
    std::string name;
    Make make;
    int type;  // -1: left out
  };
  const Case cases[] = {
      {"sub", dir, 0},
      {"file", file(5), 1},
      {"empty", file(0), 1},
      {"tab\tand\r\nnewline", file(3), 1},
      {".hidden", file(1), -1},
      {".hidden_dir", dir, -1},
      {".uuid", file(36), -1},
      {"up.jpg.vardel.rename", file(7), -1},  // a partial upload
      {"dir.vardel.rename", dir, -1},
      {"link_to_sub", link("sub"), 0},
      {"link_to_file", link("file"), 1},
      {"link_outside", link(R("photos")), 0},
      {".hidden_link", link("sub"), -1},
      {"dangling", link("missing"), -1},
      {"loop_a", link("loop_b"), -1},
      {"loop_b", link("loop_a"), -1},
      {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, -1},
      {"locked", dir, 0},     // mode 000: its own status is read in the folder above
      {"no_search", dir, 0},  // readable, not searchable: see below
  };
  for (size_t i = 0; i < std::size(cases); ++i) cases[i].make(folder + "/" + cases[i].name);
  WriteFile(folder + "/no_search/inner", "abc");
  fs::create_directory(folder + "/no_search/inner_dir");
  // Times years apart, in both halves of the year, so each line's time is its own.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(900000000 + i * 15552000), 0}};
    utimensat(AT_FDCWD, (folder + "/" + cases[i].name).c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  fs::permissions(folder + "/locked", fs::perms::none);
  fs::permissions(folder + "/no_search", fs::perms(0744));

  auto as_reference = [](const std::vector<FolderEntry>& entries) {
    std::vector<ReferenceEntry> out;
    for (const FolderEntry& e : entries) out.push_back({e.type, e.size, e.time, e.name});
    return out;
  };
  const std::vector<ReferenceEntry> listed = as_reference(ListFolderEntries(folder));
  EXPECT_EQ(listed, ReferenceListing(folder));
  std::vector<std::pair<int, std::string>> expected, got;
  for (const Case& c : cases)
    if (c.type >= 0) expected.emplace_back(c.type, c.name);
  for (const ReferenceEntry& e : listed) got.emplace_back(e.type, e.name);
  std::sort(expected.begin(), expected.end());
  auto by_type = [](const auto& a, const auto& b) { return a.first < b.first; };
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), by_type)) << "folders first";
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);

  // In a folder that may be read but not searched no entry's status can be read: nothing is
  // listed. Root searches anything, so that side is looked at by another user.
  const std::string no_search = folder + "/no_search";
  auto same_as_before = [&] {
    const std::vector<ReferenceEntry> now = as_reference(ListFolderEntries(no_search));
    return now == ReferenceListing(no_search) && now.empty() == (geteuid() != 0);
  };
  if (geteuid() != 0) {
    EXPECT_TRUE(same_as_before());
  } else {
    EXPECT_TRUE(same_as_before());  // root: both list inner and inner_dir
    fs::permissions(dir_.Path(), fs::perms(0755));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      _exit(same_as_before() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}
