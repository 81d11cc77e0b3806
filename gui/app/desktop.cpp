#include "gui/app/desktop.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include "common/str_util.h"
#include "gui/app/gui_platform.h"
#include "gui/app/vd_log.h"

void OpenAddress(const std::string& address) {
  std::string url = ReplaceAll(ReplaceAll(address, " ", "%20"), "\"", "%22");
  if (GuiTraceOn())
    VDLOG_AS("CVDUtil::OpenUrl", kLogInfo, "Open URL: %s", ("xdg-open " + url).c_str());
  GuiDesktopOpener()->Open(url);
}

void CloseWindowLater(QObject* window) {
  if (!window) return;
  // The timer must live in the window's thread; the window as context drops it if the window
  // goes first.
  QMetaObject::invokeMethod(
      window,
      [window] {
        QTimer::singleShot(5000, window, [window] { QMetaObject::invokeMethod(window, "close"); });
      },
      Qt::QueuedConnection);
}
