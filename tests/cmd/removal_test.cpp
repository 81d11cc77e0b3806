// The uninstaller's removal steps: only our own share-entry files go.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/share_menu_actions.h"
#include "tests/cmd/cmd_tree.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr const char* kGuid = "E86FBBEA-0844-42D5-82FD-2FE03C2EA7D7";

// A Thunar actions file with one action of the user's own. It must come back byte for byte after
// our actions were added and removed.
constexpr const char* kUserUca =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n"
    "\t<icon>utilities-terminal</icon>\n\t<name>Open Terminal Here</name>\n"
    "\t<unique-id>1234-1</unique-id>\n\t<command>exo-open --launch TerminalEmulator</command>\n"
    "\t<description></description>\n\t<patterns>*</patterns>\n\t<directories/>\n"
    "</action>\n</actions>\n";

TEST(Removal, TryDelRegDllRemovesOnlyOurEntries) {
  CmdTree tree;
  tree.UseHere();
  ShareMenuFolders folders = ShareMenuFolders::For(MenuScope::kUser);
  // Thunar's folder is made by hand because its file has to exist before the registration, which
  // then adds to it.
  std::filesystem::create_directories(folders.thunar);
  WriteFile(folders.thunar + "/uca.xml", kUserUca);
  ASSERT_TRUE(RegisterShareMenu(folders, tree.ShareProgram(), 2));
  // Other files of the same folders.
  const std::string others[] = {folders.dolphin + "/other.desktop",
                                folders.nemo + "/other.nemo_action",
                                folders.nautilus + "/Vardel Share/mine",
                                folders.nautilus + "/script"};
  for (const std::string& other : others) WriteFile(other, "user's own");

  ProgramRun run = tree.Cmd({kGuid, "cmd_trydelregdll"});
  // The names of the removed items are printed without separators, followed by the result 1.
  // uca.xml is named too, although only our actions leave it and the file itself stays.
  EXPECT_EQ(run.output,
            "vardel-share.desktopvardel-share-public.nemo_actionvardel-share-private.nemo_action"
            "Public SharePrivate Shareuca.xml1\n");
  for (const std::string& other : others) EXPECT_EQ(ReadFile(other), "user's own") << other;
  EXPECT_EQ(ReadFile(folders.thunar + "/uca.xml"), kUserUca);
  EXPECT_FALSE(std::filesystem::exists(folders.dolphin + "/vardel-share.desktop"));
  EXPECT_FALSE(std::filesystem::exists(folders.nautilus + "/Vardel Share/Public Share"));

  // Nothing left of ours: only "1".
  EXPECT_EQ(tree.Cmd({kGuid, "cmd_trydelregdll"}).output, "1\n");
}

}  // namespace
