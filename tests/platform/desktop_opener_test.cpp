#include "platform/desktop_opener.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/platform/stand_in.h"
#include "tests/support/child_process.h"

namespace {

TEST(DesktopOpener, TheTargetIsHandedOnAsOneArgument) {
  TempDir dir;
  std::string opener = WriteStandIn(dir, "xdg-open", dir / "args");
  const std::string target = "/home/u/My Files;$(true)";
  EXPECT_TRUE(MakeDesktopOpener(opener)->Open(target));
  EXPECT_TRUE(WaitFor([&] { return ReadFile(dir / "args") == target + "\n"; },
                      std::chrono::seconds(10)));
  EXPECT_FALSE(MakeDesktopOpener(dir / "missing")->Open(target));
}

}  // namespace
