#include "cmd/removal.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "common/share_menu_actions.h"

void KillExplorerWindows() {
  // The pause of a round in which no window was left open.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
}

void TryDelRegDll() {
  // Root removes the machine's entries, and like every user its own.
  std::vector<MenuScope> scopes{MenuScope::kUser};
  if (geteuid() == 0) scopes.insert(scopes.begin(), MenuScope::kSystem);
  for (MenuScope scope : scopes)
    for (const std::string& name : UnregisterShareMenu(ShareMenuFolders::For(scope)).removed)
      std::printf("%s", name.c_str());
}
