/*
 * Receives share requests from other processes of the same user over a local socket and turns each
 * accepted one into a ShareFolder signal. Listen opens the socket; each connection then collects
 * bytes in its own buffer until the sender closes, sends too much or runs out of time.
 * AcceptShareRecord judges the whole buffer at once: first the peer's user, then the record's
 * form, then the folder on disk. Refused input gives no signal and no reply.
 */
#include "gui/share/share_handover.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QtEndian>

#include <unistd.h>

#include "platform/instance_lock.h"
#include "platform/peer_cred.h"

namespace {

constexpr qsizetype kHeaderSize = 12;
constexpr quint32 kMaxPathBytes = 520;
constexpr qsizetype kMaxRecordSize = kHeaderSize + kMaxPathBytes;

void Drop(QLocalSocket* socket) {
  // abort can emit disconnected at once, so callers that have connected that signal set judged
  // first; deleteLater lets a slot of this very socket finish.
  socket->abort();
  socket->deleteLater();
}

}  // namespace

std::optional<ShareHandOver> ParseShareRecord(const QByteArray& bytes) {
  if (bytes.size() < kHeaderSize) return std::nullopt;
  const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
  const quint64 mode = qFromLittleEndian<quint64>(data);
  const quint32 length = qFromLittleEndian<quint32>(data + 8);
  // The path "/a" is three units with its NUL: length 6, 18 bytes in all. An odd length would
  // split a unit, and the limit of 520 bytes leaves room for 259 units and the NUL.
  if (mode > 1 || length % 2 != 0 || length > kMaxPathBytes) return std::nullopt;
  if (bytes.size() != kHeaderSize + static_cast<qsizetype>(length)) return std::nullopt;
  const qsizetype units = length / 2;
  QString path;
  path.reserve(units);
  for (qsizetype i = 0; i < units; ++i) {
    const char16_t unit = qFromLittleEndian<quint16>(data + kHeaderSize + 2 * i);
    // The path ends at the first NUL; units announced after it are ignored.
    if (unit == 0) return ShareHandOver{static_cast<int>(mode), path};
    path.append(QChar(unit));
  }
  return std::nullopt;  // no NUL within the announced bytes
}

std::optional<ShareHandOver> AcceptShareRecord(std::optional<uid_t> peer, uid_t own,
                                               const QByteArray& bytes) {
  if (!peer || *peer != own) return std::nullopt;
  std::optional<ShareHandOver> record = ParseShareRecord(bytes);
  if (!record || record->path.isEmpty()) return std::nullopt;
  const QFileInfo folder(record->path);
  if (!folder.isAbsolute() || !folder.isDir()) return std::nullopt;
  return record;
}

CShareHandOverListener::CShareHandOverListener(QObject* parent) : QObject(parent) {}

CShareHandOverListener::~CShareHandOverListener() = default;  // the server removes its file

bool CShareHandOverListener::Listen() {
  std::string error;
  const QString folder = QString::fromStdString(PrivateRuntimeFolder("vardel", &error));
  if (folder.isEmpty()) {
    error_ = QString::fromStdString(error);
    return false;
  }
  path_ = folder + QStringLiteral("/share.sock");
  auto server = std::make_unique<QLocalServer>();
  server->setSocketOptions(QLocalServer::UserAccessOption);
  // One GUI runs per user (it holds the instance lock): a file left here is a dead GUI's.
  QLocalServer::removeServer(path_);
  if (!server->listen(path_)) {
    error_ = server->errorString();
    return false;
  }
  connect(server.get(), &QLocalServer::newConnection, this,
          &CShareHandOverListener::OnNewConnection);
  server_ = std::move(server);
  return true;
}

void CShareHandOverListener::OnNewConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    const std::optional<uid_t> peer = LocalPeerUid(static_cast<int>(socket->socketDescriptor()));
    if (!peer || *peer != geteuid()) {
      Drop(socket);
      continue;
    }
    // Read without blocking: the record is judged when the sender has closed, or when more
    // arrived than a record can hold; a silent peer is dropped after the time-out.
    auto bytes = std::make_shared<QByteArray>();
    auto judged = std::make_shared<bool>(false);
    auto read_more = [socket, bytes] {
      // At most 533 bytes are kept, one over the largest record: that extra byte is enough to tell
      // an oversized sender, and ParseShareRecord refuses the result.
      bytes->append(socket->read(kMaxRecordSize + 1 - bytes->size()));
    };
    auto judge = [this, socket, bytes, judged, peer] {
      if (*judged) return;
      *judged = true;
      const std::optional<ShareHandOver> record = AcceptShareRecord(peer, geteuid(), *bytes);
      Drop(socket);
      if (record) emit ShareFolder(record->mode, record->path);
    };
    connect(socket, &QLocalSocket::readyRead, this, [bytes, read_more, judge] {
      read_more();
      if (bytes->size() > kMaxRecordSize) judge();
    });
    connect(socket, &QLocalSocket::disconnected, this, [read_more, judge] {
      // The last bytes may still be unread when the sender closes.
      read_more();
      judge();
    });
    // The socket is the timer's context, so the timer dies with it and cannot touch a deleted
    // socket.
    QTimer::singleShot(kPeerTimeoutMs, socket, [judged, socket] {
      if (*judged) return;
      *judged = true;
      Drop(socket);
    });
    if (socket->state() != QLocalSocket::ConnectedState) judge();
  }
}
