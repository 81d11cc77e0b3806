/*
 * Checks the registry that MakeIniRegistry keeps in an ini file, where unsigned 32-bit numbers
 * stand under the [Vardel] section and read back as optional values. The tests compare the raw
 * text of the file as well as the values, so its layout is fixed too.
 */
#include "gui/app/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tests/gui/app/app_tree.h"

namespace {

// Gives an empty string both for an empty file and for one that cannot be opened.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Registry, MissingKeyIsMadeAndValuesRoundTrip) {
  AppTree tree;
  std::string path = tree.Conf() + "/registry.ini";
  auto registry = MakeIniRegistry(path);
  EXPECT_EQ(registry->ReadDword("UpdateNotice"), std::nullopt);
  EXPECT_TRUE(registry->Open());  // made on open, empty
  ASSERT_TRUE(registry->WriteDword("UpdateFinish", 1));
  ASSERT_TRUE(registry->WriteDword("SetupWizard", 4294967295u));
  // A second write changes the value in place: UpdateFinish stays ahead of SetupWizard in the
  // file.
  ASSERT_TRUE(registry->WriteDword("UpdateFinish", 0));
  EXPECT_EQ(registry->ReadDword("UpdateFinish"), 0u);
  EXPECT_EQ(registry->ReadDword("SetupWizard"), 4294967295u);
  EXPECT_EQ(ReadAll(path), "[Vardel]\nUpdateFinish=0\nSetupWizard=4294967295\n");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Registry, ValuesThatAreNoDwordReadAsAbsent) {
  AppTree tree;
  std::string path = tree.Conf() + "/registry.ini";
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the registry is made. B is 2^32, one more than a dword holds; the blanks around D's 7 are
  // ignored.
  std::ofstream(path) << "[Other]\nUpdateNotice=1\n[Vardel]\nA=-1\nB=4294967296\nC=x\nD= 7 \n";
  auto registry = MakeIniRegistry(path);
  EXPECT_EQ(registry->ReadDword("UpdateNotice"), std::nullopt);  // another section's
  EXPECT_EQ(registry->ReadDword("A"), std::nullopt);
  EXPECT_EQ(registry->ReadDword("B"), std::nullopt);
  EXPECT_EQ(registry->ReadDword("C"), std::nullopt);
  EXPECT_EQ(registry->ReadDword("D"), 7u);
  // A write keeps the other sections and values.
  ASSERT_TRUE(registry->WriteDword("UpdateNotice", 1));
  EXPECT_EQ(ReadAll(path),
            "[Other]\nUpdateNotice=1\n[Vardel]\nA=-1\nB=4294967296\nC=x\nD= 7 \nUpdateNotice=1\n");
}

// Making the registry does not report the failure; it shows only in the results of the calls.
TEST(Registry, KeyThatCannotOpenFailsEveryCall) {
  AppTree tree;
  // A folder in the file's place can't be opened for writing, even by root.
  std::string path = tree.Conf() + "/registry.ini";
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  auto registry = MakeIniRegistry(path);
  EXPECT_FALSE(registry->Open());
  EXPECT_EQ(registry->ReadDword("UpdateNotice"), std::nullopt);
  EXPECT_FALSE(registry->WriteDword("UpdateNotice", 1));
}

}  // namespace
