// The GUI start benchmark's subject: Vardel's own start (one instance, configuration, log,
// skin, languages, the skinned main window) run as the program runs it, with the main window
// asked to show itself at once (as a second start asks it). At the first paint of its first
// window (the login dialog when nobody is logged in, else the main window) it prints the wall
// clock (ns) and its peak memory (KiB), then ends as at the end of a session.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>

#include <cstdio>
#include <ctime>

#include "gui/widgets/window_messages.h"
#include "gui/windows/setting_dlg.h"
#include "gui/windows/vardel_app.h"

namespace {

class FirstPaint : public QObject {
 public:
  void SetDialog(CSettingDlg* dialog) { dialog_ = dialog; }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || done_ || dialog_ == nullptr) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || !widget->isWindow()) return false;
    done_ = true;
    CSettingDlg* dialog = dialog_;
    // After this paint has drawn.
    QTimer::singleShot(0, dialog, [dialog] {
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      std::printf("%lld %ld\n", now.tv_sec * 1000000000LL + now.tv_nsec, usage.ru_maxrss);
      std::fflush(stdout);
      // As at the end of a session: the service (a stand-in holding its lock) is left alone.
      dialog->OnQueryEndSession();
      dialog->EndDialog(IDCANCEL);
    });
    return false;
  }

 private:
  CSettingDlg* dialog_ = nullptr;
  bool done_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  CVardelApp vardel;
  FirstPaint watcher;
  app.installEventFilter(&watcher);
  vardel.SetMainWindowHook([&](CSettingDlg& dialog) {
    watcher.SetDialog(&dialog);
    dialog.OnActivateMain();
  });
  vardel.InitInstance(QApplication::arguments());
  return vardel.ExitInstance();
}
