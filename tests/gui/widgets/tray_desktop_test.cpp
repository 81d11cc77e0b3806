// The tray icon on a real X display with a real system tray (Xvfb and trayer). The test runs
// itself again under xvfb-run; that second run starts trayer, shows the icon through the Qt
// shell and waits until a window of its own process sits inside trayer's window.
#include <QApplication>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "gui/widgets/tray_icon.h"
#include "tests/support/gui/x_desktop.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr const char* kChildVariable = "VARDEL_TRAY_DESKTOP_CHILD";
constexpr auto kDeadline = std::chrono::seconds(90);

// Runs on the Xvfb display (the second run).
void ShowIconInTrayer(const char* marker) {
  WriteFile(marker, "started");
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  TempDir dir;
  std::unique_ptr<ChildProcess> trayer = StartTrayer(dir / "trayer.log");
  auto tray_available = [] {
    QCoreApplication::processEvents();
    return QSystemTrayIcon::isSystemTrayAvailable();
  };
  ASSERT_TRUE(WaitFor(tray_available, kDeadline)) << trayer->Output();

  QtTrayShell shell;
  CTrayIcon tray(&shell);
  ASSERT_TRUE(tray.SetIcon(LoadIconResource(174), QString("Vardel")));
  const bool embedded = WaitFor(
      [&] {
        QCoreApplication::processEvents();
        return IconEmbedded(trayer->Pid());
      },
      kDeadline);
  EXPECT_TRUE(embedded) << trayer->Output();
  if (embedded) WriteFile(marker, "embedded");
  trayer->Signal(SIGTERM);
  trayer->Wait(std::chrono::seconds(10));
}

TEST(TrayDesktopTest, IconIsEmbeddedInARealTray) {
  if (const char* marker = std::getenv(kChildVariable)) {
    ShowIconInTrayer(marker);
    return;
  }
  if (!MissingDisplayPrograms().empty()) {
    GTEST_SKIP() << "needs xvfb-run, Xvfb, xauth, trayer, xwininfo and xprop (scripts/setup "
                    "installs them); the icon on a real system tray is not tested here";
  }
  const DisplayRun run = RunOnOwnDisplay(
      kChildVariable, "TrayDesktopTest.IconIsEmbeddedInARealTray", 2 * kDeadline + std::chrono::seconds(30));
  ASSERT_TRUE(run.started) << "the display never started:\n" << run.output;
  EXPECT_EQ(run.marker, "embedded") << run.output;
  EXPECT_EQ(run.code, 0) << run.output;
}

}  // namespace
