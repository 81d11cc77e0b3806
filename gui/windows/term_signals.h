// SIGTERM (and SIGINT from a terminal) as a Qt signal on the GUI thread: the handler only writes
// a byte to a pipe, and a socket notifier reads it in the event loop.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

class CTermSignals : public QObject {
  Q_OBJECT
 public:
  // One object at a time; it puts the default handlers back when it goes.
  explicit CTermSignals(QObject* parent = nullptr);
  ~CTermSignals() override;
  bool Installed() const { return notifier_ != nullptr; }

 signals:
  void Terminate(int signal_number);

 private:
  void OnReadable();

  std::unique_ptr<QSocketNotifier> notifier_;
};
