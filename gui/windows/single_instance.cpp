/*
 * Keeps one GUI per user and lets a later start wake the running one. Acquire must come first: it
 * finds the private folder and takes the lock file there, and Listen refuses to open the socket
 * unless that lock is held. A process that loses the lock calls SendActivate, whose four bytes
 * reach OnNewConnection in the winner, pass AcceptMessage and come out as the ActivateMain signal.
 */
#include "gui/windows/single_instance.h"

#include <QLocalSocket>
#include <QTimer>
#include <QtEndian>

#include <unistd.h>

#include "gui/widgets/window_messages.h"
#include "platform/instance_lock.h"
#include "platform/peer_cred.h"

namespace {

constexpr int kMessageSize = 4;
// A peer that connects and never sends is dropped after this long.
constexpr int kPeerTimeoutMs = 5000;

}  // namespace

CSingleInstance::CSingleInstance(QObject* parent) : QObject(parent) {}

CSingleInstance::~CSingleInstance() { Release(); }

QString CSingleInstance::SocketPath(const QString& folder) { return folder + "/gui.sock"; }

CSingleInstance::Outcome CSingleInstance::Acquire(const QString& name) {
  std::string error;
  // Set before the lock is tried, so that Folder tells a second start where to send its message
  // although it gets no lock.
  folder_ = QString::fromStdString(PrivateRuntimeFolder("vardel", &error));
  if (folder_.isEmpty()) {
    error_ = QString::fromStdString(error);
    return Outcome::kFailed;
  }
  auto lock = std::make_unique<QLockFile>(folder_ + '/' + name + ".lock");
  // Only a dead owner makes a lock stale, never its age: the GUI runs for days.
  lock->setStaleLockTime(0);
  if (lock->tryLock(0)) {
    lock_ = std::move(lock);
    return Outcome::kFirst;
  }
  if (lock->error() == QLockFile::LockFailedError) return Outcome::kAnother;
  error_ = QStringLiteral("cannot create the lock file in ") + folder_;
  return Outcome::kFailed;
}

void CSingleInstance::Release() {
  // The socket goes while the lock is still held; in the other order a new first start could
  // already be listening on this path when the file is removed.
  server_.reset();  // removes the socket file
  lock_.reset();    // unlocks and removes the lock file
}

bool CSingleInstance::Listen() {
  if (!lock_) return false;
  auto server = std::make_unique<QLocalServer>();
  server->setSocketOptions(QLocalServer::UserAccessOption);
  // Holding the lock, a socket file left behind can only be a dead GUI's.
  QLocalServer::removeServer(SocketPath(folder_));
  if (!server->listen(SocketPath(folder_))) {
    error_ = server->errorString();
    return false;
  }
  connect(server.get(), &QLocalServer::newConnection, this, &CSingleInstance::OnNewConnection);
  server_ = std::move(server);
  return true;
}

bool CSingleInstance::AcceptMessage(std::optional<uid_t> peer, uid_t own,
                                    const QByteArray& bytes) {
  return peer && *peer == own && bytes.size() == kMessageSize &&
         qFromBigEndian<quint32>(bytes.constData()) == WM_ACTIVATE_MAIN;
}

void CSingleInstance::OnNewConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    const std::optional<uid_t> peer = LocalPeerUid(static_cast<int>(socket->socketDescriptor()));
    if (!peer || *peer != geteuid()) {
      socket->abort();
      continue;
    }
    // With the socket as context the timer lapses if the socket is deleted first, so the lambda
    // never meets a dead pointer.
    QTimer::singleShot(kPeerTimeoutMs, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, peer] {
      if (socket->bytesAvailable() < kMessageSize) return;
      // One byte more than allowed is asked for: a message of five or more bytes then has size 5
      // and fails the size test in AcceptMessage.
      const QByteArray bytes = socket->read(kMessageSize + 1);
      const bool accepted = AcceptMessage(peer, geteuid(), bytes);
      socket->disconnectFromServer();
      if (accepted) emit ActivateMain();
    });
  }
}

// The timeout bounds each wait by itself: with 2000 ms, connecting, writing and disconnecting can
// take about 6 s together.
bool CSingleInstance::SendActivate(const QString& folder, int timeout_ms) {
  QLocalSocket socket;
  socket.connectToServer(SocketPath(folder));
  if (!socket.waitForConnected(timeout_ms)) return false;
  char bytes[kMessageSize];
  qToBigEndian<quint32>(WM_ACTIVATE_MAIN, bytes);
  if (socket.write(bytes, kMessageSize) != kMessageSize || !socket.waitForBytesWritten(timeout_ms))
    return false;
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeout_ms);
  return true;
}
