// The receiving end of the file managers' share entry (VardelShareMenu): a local socket,
// $XDG_RUNTIME_DIR/vardel/share.sock, that takes one record per connection: the share mode as
// 8 bytes little-endian (0 public, 1 private), the length of the path as 4 bytes
// little-endian, then the path as NUL-terminated UTF-16LE in that many bytes. The sender reads
// no answer.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <sys/types.h>

#include <memory>
#include <optional>

class QLocalServer;

struct ShareHandOver {
  int mode = 0;  // 0 public, 1 private
  QString path;
};

// The record's mode and path, or nullopt for anything but a whole record (header and exactly
// the bytes it announces) whose mode is 0 or 1, whose length is even and at most 520, and whose
// text ends with a NUL within it. The folder is not looked at here.
std::optional<ShareHandOver> ParseShareRecord(const QByteArray& bytes);
// What the listener accepts: a record of a peer of this user that names an existing folder.
std::optional<ShareHandOver> AcceptShareRecord(std::optional<uid_t> peer, uid_t own,
                                               const QByteArray& bytes);

class CShareHandOverListener : public QObject {
  Q_OBJECT
 public:
  explicit CShareHandOverListener(QObject* parent = nullptr);
  ~CShareHandOverListener() override;

  // Listens in the user's private runtime folder; false (with ErrorText) when it cannot.
  bool Listen();
  QString SocketPath() const { return path_; }
  QString ErrorText() const { return error_; }

  // A peer that connects and sends too little is dropped after this long.
  static constexpr int kPeerTimeoutMs = 5000;

 signals:
  // An accepted record, emitted after its connection was closed.
  void ShareFolder(int mode, const QString& path);

 private:
  void OnNewConnection();

  std::unique_ptr<QLocalServer> server_;
  QString path_;
  QString error_;
};
