// One GUI per user. The first start holds a lock file named after the instance text in the
// user's private runtime folder ($XDG_RUNTIME_DIR/vardel, 0700) and listens on gui.sock there; a
// second start finds the lock held, sends the number WM_ACTIVATE_MAIN (4 bytes, network order)
// to the socket and ends. A lock left by a dead process is taken over.
#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <sys/types.h>

#include <memory>
#include <optional>

class CSingleInstance : public QObject {
  Q_OBJECT
 public:
  enum class Outcome {
    kFirst,    // this process holds the lock
    kAnother,  // another GUI holds it
    kFailed,   // no private folder or lock file; the reason is in Error
  };

  explicit CSingleInstance(QObject* parent = nullptr);
  ~CSingleInstance() override;

  Outcome Acquire(const QString& name);
  bool Held() const { return lock_ != nullptr; }
  void Release();  // stops listening and lets the lock go
  // Listens on gui.sock (user only); false when it cannot. Needs the lock.
  bool Listen();
  const QString& Folder() const { return folder_; }
  const QString& Error() const { return error_; }

  // Asks the GUI listening in folder to show itself; false when it cannot be reached.
  static bool SendActivate(const QString& folder, int timeout_ms = 2000);
  // What the listener accepts: a peer running as this user that sent exactly the number.
  static bool AcceptMessage(std::optional<uid_t> peer, uid_t own, const QByteArray& bytes);
  static QString SocketPath(const QString& folder);

 signals:
  void ActivateMain();  // WM_ACTIVATE_MAIN from a second start

 private:
  void OnNewConnection();

  QString folder_;
  QString error_;
  std::unique_ptr<QLockFile> lock_;
  std::unique_ptr<QLocalServer> server_;
};
