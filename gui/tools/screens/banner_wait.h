// The banner strips of the scenes: the main window makes its strip once the service has
// answered for the data folder, and a strip shows its local page (no banner host here) with the
// language's picture. A scene of such a window waits for the picture before it is saved.
#pragma once

#include <QTest>

#include "gui/windows/html_dlg.h"
#include "gui/windows/setting_dlg.h"

inline void WaitForBanner(CHtmlDlg* banner) {
  if (banner == nullptr) return;
  if (!QTest::qWaitFor([banner] { return !banner->PictureShown().isEmpty(); }, 5000))
    qWarning("the banner never showed its page");
}

inline void WaitForBanner(CSettingDlg& dialog) {
  if (!QTest::qWaitFor([&dialog] { return dialog.Banner() != nullptr; }, 5000))
    qWarning("the main window never made its banner");
  WaitForBanner(dialog.Banner());
}
