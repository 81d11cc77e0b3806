// "My Vardel" as a GTK bookmark and a KDE place: other entries kept byte for byte, our entry
// found again by the identifier, files we cannot parse left alone.
#include "common/namespace_place.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/cmd/cmd_tree.h"
#include "tests/support/temp_dir.h"

namespace {

// Identifier under which each add and remove in this fixture runs. The tests count and search for
// it in the places file, so the sample files must not contain it themselves.
constexpr const char* kGuid = "E86FBBEA-0844-42D5-82FD-2FE03C2EA7D7";

// A KDE places file with the user's own entries, a comment and a separator.
constexpr const char* kUserPlaces =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE xbel>\n"
    "<xbel xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\">\n"
    " <!-- the user's own -->\n"
    " <bookmark href=\"file:///home/u\">\n"
    "  <title>Home</title>\n"
    "  <info>\n"
    "   <metadata owner=\"http://freedesktop.org\"><bookmark:icon name=\"user-home\"/></metadata>\n"
    "   <metadata owner=\"http://www.kde.org\"><ID>1700000000/0</ID></metadata>\n"
    "  </info>\n"
    " </bookmark>\n"
    " <separator/>\n"
    "</xbel>\n";

class NamespacePlaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before the path helpers are used: GtkBookmarksPath, KdePlacesPath and
    // NamespaceStatePath take no tree argument, yet the tests expect them to lead into this tree.
    tree_.UseHere();
    std::filesystem::create_directories(tree_.ConfigHome() + "/gtk-3.0");
  }
  std::string Gtk() const { return ReadFile(GtkBookmarksPath()); }
  std::string Kde() const { return ReadFile(KdePlacesPath()); }
  NamespacePlace Place(const std::string& target) const {
    return {kGuid, target, "/opt/vardel/bin/Vardel", "My Vardel"};
  }
  // Resumes the search one byte after each match, so overlapping matches would count too. The
  // identifier and the folder address cannot overlap themselves, so here the result is the plain
  // number of occurrences.
  static size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  CmdTree tree_;
};

// Without a places file the add still succeeds and creates none. A file holding only a line break
// is treated the same way: success, and not a byte written.
TEST_F(NamespacePlaceTest, AddIntoNothingLeavesKdeItsDefaults) {
  ASSERT_TRUE(AddNamespacePlace(Place("/home/u/My Data")));
  // The first blank ends the address in a GTK bookmark line, so the blank in the folder must be
  // %20 while the one in the label stays as it is.
  EXPECT_EQ(Gtk(), "file:///home/u/My%20Data My Vardel\n");
  EXPECT_FALSE(std::filesystem::exists(KdePlacesPath()));
  EXPECT_TRUE(ReadNamespaceTarget(kGuid, "/home/u/My Data"));
  WriteFile(KdePlacesPath(), "\n");
  ASSERT_TRUE(AddNamespacePlace(Place("/home/u/My Data")));
  EXPECT_EQ(Kde(), "\n");
}

TEST_F(NamespacePlaceTest, AddIntoEmptyPlaces) {
  WriteFile(GtkBookmarksPath(), "");
  // The self-closing root has to be opened before an entry fits inside. Removing the entry does
  // not fold it back: <xbel/> ends as an opening and a closing tag on separate lines, and the
  // second add starts from that form.
  const std::string empty_places =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xbel>\n<xbel/>\n";
  WriteFile(KdePlacesPath(), empty_places);
  ASSERT_TRUE(AddNamespacePlace(Place("/home/u/My Data")));
  ASSERT_TRUE(RemoveNamespacePlace(kGuid));
  EXPECT_EQ(Kde(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xbel>\n<xbel>\n</xbel>\n");
  ASSERT_TRUE(AddNamespacePlace(Place("/home/u/My Data")));
  EXPECT_EQ(Gtk(), "file:///home/u/My%20Data My Vardel\n");
  std::string kde = Kde();
  EXPECT_NE(kde.find("<bookmark href=\"file:///home/u/My%20Data\">"), std::string::npos);
  EXPECT_NE(kde.find(std::string("<ID>") + kGuid + "</ID>"), std::string::npos);
  EXPECT_NE(kde.find("name=\"/opt/vardel/bin/Vardel\""), std::string::npos);
  EXPECT_TRUE(ReadNamespaceTarget(kGuid, "/home/u/My Data"));
  // The identifier alone is not enough; the folder asked for must match the registered one as
  // well.
  EXPECT_FALSE(ReadNamespaceTarget(kGuid, "/home/u/Other"));
}

TEST_F(NamespacePlaceTest, OddFilesKeepEveryOtherByte) {
  const std::string gtk = "file:///home/u/Music Music\n# not a bookmark\n\nsftp://host/x";
  WriteFile(GtkBookmarksPath(), gtk);
  WriteFile(KdePlacesPath(), kUserPlaces);
  ASSERT_TRUE(AddNamespacePlace(Place("/data")));
  EXPECT_EQ(Gtk(), gtk + "\nfile:///data My Vardel\n");
  // The 8 bytes left out are "</xbel>\n", seven for the tag and one for the line break. Everything
  // ahead of them must be unchanged, which means the new entry goes directly before the closing
  // tag.
  EXPECT_EQ(Kde().substr(0, std::string(kUserPlaces).size() - 8),
            std::string(kUserPlaces).substr(0, std::string(kUserPlaces).size() - 8));
  EXPECT_TRUE(ReadNamespaceTarget(kGuid, "/data"));

  ASSERT_TRUE(RemoveNamespacePlace(kGuid));
  EXPECT_EQ(Gtk(), gtk + "\n");
  EXPECT_EQ(Kde(), kUserPlaces);
  EXPECT_FALSE(ReadNamespaceTarget(kGuid, "/data"));
  // The state file goes with the last of our entry, so a removed place leaves no record behind.
  EXPECT_FALSE(std::filesystem::exists(NamespaceStatePath()));
}

TEST_F(NamespacePlaceTest, AddTwiceAndMoveLeaveOneEntry) {
  WriteFile(GtkBookmarksPath(), "file:///a A\nfile:///b B\n");
  WriteFile(KdePlacesPath(), kUserPlaces);
  ASSERT_TRUE(AddNamespacePlace(Place("/data")));
  ASSERT_TRUE(AddNamespacePlace(Place("/data")));
  EXPECT_EQ(Gtk(), "file:///a A\nfile:///b B\nfile:///data My Vardel\n");
  // The second add must replace or keep the first element; appending blindly would give a count of
  // 2.
  EXPECT_EQ(Count(Kde(), kGuid), 1u);

  // Another folder takes our entry's place; the user's lines around it stay.
  WriteFile(GtkBookmarksPath(), "file:///a A\nfile:///data My Vardel\nfile:///b B\n");
  // Our line now stands between two user lines. The new folder must appear at that same position,
  // not at the end, and the old address must be gone from both files.
  ASSERT_TRUE(AddNamespacePlace(Place("/elsewhere")));
  EXPECT_EQ(Gtk(), "file:///a A\nfile:///elsewhere My Vardel\nfile:///b B\n");
  std::string kde = Kde();
  EXPECT_EQ(Count(kde, kGuid), 1u);
  EXPECT_EQ(Count(kde, "file:///data"), 0u);
  EXPECT_TRUE(ReadNamespaceTarget(kGuid, "/elsewhere"));
  EXPECT_FALSE(ReadNamespaceTarget(kGuid, "/data"));
}

TEST_F(NamespacePlaceTest, UserBookmarkOfTheSameFolderIsNotOurs) {
  WriteFile(GtkBookmarksPath(), "file:///data Data\n");
  ASSERT_TRUE(AddNamespacePlace(Place("/data")));
  ASSERT_TRUE(AddNamespacePlace(Place("/other")));
  EXPECT_EQ(Gtk(), "file:///data Data\nfile:///other My Vardel\n");
}

TEST_F(NamespacePlaceTest, UnparsableFilesAreLeftAlone) {
  struct Case {
    const char* name;
    const char* gtk;
    const char* kde;
  };
  // Each row breaks exactly one of the two files: an unclosed element, a well-formed document with
  // the wrong root, and bytes that never occur in UTF-8.
  const Case cases[] = {
      {"places not XML", "file:///a A\n", "<xbel><bookmark href='x'>\n"},
      {"places of another root", "file:///a A\n", "<?xml version=\"1.0\"?>\n<bookmarks/>\n"},
      {"bookmarks not UTF-8", "file:///a \xff\xfe\n", kUserPlaces},
  };
  for (const Case& c : cases) {
    WriteFile(GtkBookmarksPath(), c.gtk);
    WriteFile(KdePlacesPath(), c.kde);
    // An earlier row may have recorded its entry although the add as a whole reported failure.
    // Dropping the state lets each row start as a first add.
    std::filesystem::remove(NamespaceStatePath());
    EXPECT_FALSE(AddNamespacePlace(Place("/data"))) << c.name;
    // The byte 0xff marks the one row whose bookmarks are unreadable. In the other rows the GTK
    // line is expected even though the add returns false, because one broken file does not hold
    // back the other.
    bool gtk_ok = std::string(c.gtk).find('\xff') == std::string::npos;
    bool kde_ok = c.kde == std::string(kUserPlaces);
    // The file that parses is done; the other is untouched.
    if (!kde_ok) {
      EXPECT_EQ(Kde(), c.kde) << c.name;
    }
    EXPECT_EQ(Gtk(), gtk_ok ? std::string(c.gtk) + "file:///data My Vardel\n" : c.gtk) << c.name;
  }
}

TEST_F(NamespacePlaceTest, CommandLabelsInTheSystemLanguageAndFailsOnUnparsable) {
  std::string folder = tree_.Root() + "/数据";
  std::filesystem::create_directories(folder);
  ProgramRun run =
      tree_.Cmd({kGuid, "cmd_add_icon", "0", folder, tree_.Bin() + "/Vardel"}, "zh_CN.UTF-8");
  EXPECT_EQ(run.output, "1\n");
  // The label is written as plain UTF-8 in the language of the locale given to the command, while
  // the folder is percent-encoded.
  EXPECT_EQ(Gtk(), FileUri(folder) + " 我的 Vardel\n");
  EXPECT_TRUE(ReadNamespaceTarget(kGuid, folder));

  WriteFile(KdePlacesPath(), "<xbel>");
  run = tree_.Cmd({kGuid, "cmd_add_icon", "1", "/data", "/icon"});
  // Failure shows as -1 in the output, and the unclosed root stays exactly as it was.
  EXPECT_EQ(run.output, "-1\n");
  EXPECT_EQ(Kde(), "<xbel>");
}

// XML 1.0 holds no C0 control, not even as a reference, and turns a line break or tab in an
// attribute into a blank; the places hold UTF-8 text. An icon, identifier or label that is
// anything else is refused before a file is written. The folder goes percent-encoded and may
// be any name.
TEST_F(NamespacePlaceTest, TextThePlacesCannotCarryIsRefused) {
  const std::string gtk = "file:///a A\n";
  WriteFile(GtkBookmarksPath(), gtk);
  WriteFile(KdePlacesPath(), kUserPlaces);
  std::string folder = tree_.Root() + "/data";
  std::filesystem::create_directories(folder);
  // Beside control characters the list holds DEL, a lone 0xff, a three-byte sequence cut after two
  // bytes, an overlong form of "/", an encoded surrogate (U+D800) and U+FFFF, which is well-formed
  // UTF-8 but no XML character.
  const std::string bad[] = {"a\nb", "a\rb", "a\tb", "a\x1b[31mb", "\x01", "a\x1f", "a\x7f",
                             "a\xff", "a\xe6\x95", "\xc0\xaf", "\xed\xa0\x80", "\xef\xbf\xbf"};
  for (const std::string& part : bad) {
    SCOPED_TRACE(::testing::PrintToString(part));
    ProgramRun run = tree_.Cmd({kGuid, "cmd_add_icon", "1", folder, "/opt/v" + part + "/Vardel"});
    // A refusal is no crash and no error status: the exit code stays 0, and a caller has to read
    // the -1 from the output.
    EXPECT_EQ(run.code, 0);
    EXPECT_NE(run.output.find("-1\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("the icon path"), std::string::npos) << run.output;
    run = tree_.Cmd({kGuid + part, "cmd_add_icon", "1", folder, "/opt/v/Vardel"});
    EXPECT_NE(run.output.find("-1\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("the identifier"), std::string::npos) << run.output;
    // The label is not among the command's arguments here, so its check is reached by calling the
    // function directly.
    EXPECT_FALSE(AddNamespacePlace({kGuid, folder, "/opt/v/Vardel", "My" + part}));
    // Checked after all three refusals of a round. Both files date from before the loop, so a
    // write in any round would still show here.
    EXPECT_EQ(Gtk(), gtk);
    EXPECT_EQ(Kde(), kUserPlaces);
    EXPECT_FALSE(std::filesystem::exists(NamespaceStatePath()));
  }
  // The same kinds of bytes are accepted in the folder, where ESC, line break and 0xff become
  // percent codes. The icon path shows the other limit: a blank and non-ASCII letters are fine and
  // go in unencoded.
  ProgramRun run = tree_.Cmd(
      {kGuid, "cmd_add_icon", "1", folder + "/\x1b\n\xff", "/opt/\u6570 \u00fc/Vardel"});
  EXPECT_EQ(run.output, "1\n");
  EXPECT_NE(Kde().find("name=\"/opt/\u6570 \u00fc/Vardel\""), std::string::npos);
  EXPECT_NE(Gtk().find(FileUri(folder + "/\x1b\n\xff")), std::string::npos);
}

}  // namespace
