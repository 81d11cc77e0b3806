// One GUI per user: the second start reaches the first through the private socket, and the
// listener takes nothing but the activation number from a process of the same user.
#include <QLocalSocket>
#include <QSignalSpy>
#include <QtEndian>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gui/widgets/window_messages.h"
#include "gui/windows/single_instance.h"
#include "tests/gui/app/app_tree.h"

namespace {

QByteArray Number(quint32 value) {
  char bytes[4];
  qToBigEndian(value, bytes);
  return QByteArray(bytes, 4);
}

mode_t ModeOf(const QString& path) {
  struct stat status {};
  return stat(path.toLocal8Bit().constData(), &status) == 0 ? status.st_mode & 0777 : 0777;
}

}  // namespace

TEST(SingleInstance, AcceptsOnlyTheNumberFromTheSameUser) {
  const uid_t me = geteuid();
  struct Case {
    const char* what;
    std::optional<uid_t> peer;
    QByteArray bytes;
    bool accepted;
  };
  const Case cases[] = {
      {"the number from this user", me, Number(WM_ACTIVATE_MAIN), true},
      {"another user", me + 1, Number(WM_ACTIVATE_MAIN), false},
      {"root is another user too", me == 0 ? 1000u : 0u, Number(WM_ACTIVATE_MAIN), false},
      {"a peer that cannot be told", std::nullopt, Number(WM_ACTIVATE_MAIN), false},
      {"another number", me, Number(WM_CLOSE_BUTTON), false},
      {"little-endian", me, QByteArray("\x04\x06\x00\x00", 4), false},
      {"short", me, Number(WM_ACTIVATE_MAIN).left(3), false},
      {"more than the number", me, Number(WM_ACTIVATE_MAIN) + '\0', false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CSingleInstance::AcceptMessage(c.peer, me, c.bytes), c.accepted) << c.what;
}

TEST(SingleInstance, SecondStartActivatesTheFirst) {
  AppTree tree;
  CSingleInstance first;
  ASSERT_EQ(first.Acquire("gui-test"), CSingleInstance::Outcome::kFirst) << qPrintable(first.Error());
  ASSERT_TRUE(first.Listen()) << qPrintable(first.Error());
  const QString folder = QString::fromStdString(tree.Root() + "/run/vardel");
  EXPECT_EQ(first.Folder(), folder);
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ModeOf(CSingleInstance::SocketPath(folder)) & 077, 0u);

  CSingleInstance second;
  EXPECT_EQ(second.Acquire("gui-test"), CSingleInstance::Outcome::kAnother);
  EXPECT_FALSE(second.Held());
  QSignalSpy activated(&first, &CSingleInstance::ActivateMain);

  // A wrong number is read and dropped: the listener hangs up and nothing is shown.
  QLocalSocket wrong;
  wrong.connectToServer(CSingleInstance::SocketPath(folder));
  ASSERT_TRUE(wrong.waitForConnected(5000));
  wrong.write(Number(WM_CLOSE_BUTTON));
  QSignalSpy hung_up(&wrong, &QLocalSocket::disconnected);
  ASSERT_TRUE(hung_up.wait(5000));
  EXPECT_EQ(activated.count(), 0);

  // The second start's message is sent from another thread of this process: the listener
  // needs its event loop meanwhile.
  bool sent = false;
  std::thread sender([&] { sent = CSingleInstance::SendActivate(folder); });
  EXPECT_TRUE(activated.wait(5000));
  sender.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(activated.count(), 1);

  // Once the first has gone, the lock and the socket are free again.
  first.Release();
  EXPECT_FALSE(CSingleInstance::SendActivate(folder, 500));
  EXPECT_EQ(second.Acquire("gui-test"), CSingleInstance::Outcome::kFirst);
}
