// Reference of the GUI start benchmark: a bare Qt program that shows one QDialog of the main
// window's size with a line of text ("Vardel", or the first argument). At its first paint it
// prints the wall clock (ns) and its peak memory (KiB), then ends.
#include <QApplication>
#include <QDialog>
#include <QPainter>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <ctime>
#include <utility>

namespace {

class Dialog : public QDialog {
 public:
  explicit Dialog(QString text) : text_(std::move(text)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    // A line of text, as every window shows one (the fonts' start-up is part of any GUI).
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, text_);
    if (done_) return;
    done_ = true;
    // After this paint has drawn, as the subject measures.
    QTimer::singleShot(0, this, [] {
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      std::printf("%lld %ld\n", now.tv_sec * 1000000000LL + now.tv_nsec, usage.ru_maxrss);
      std::fflush(stdout);
      QCoreApplication::quit();
    });
  }

 private:
  QString text_;
  bool done_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Dialog dialog(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("Vardel"));
  dialog.resize(484, 426);
  dialog.show();
  return app.exec();
}
