// The hand-over from the file managers' share entry: records from the real VardelShareMenu and
// raw bytes where it can't send them, against the share window's listener.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFileInfo>
#include <QTest>
#include <QtEndian>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/process_run.h"
#include "common/unique_fd.h"
#include "gui/share/share_handover.h"
#include "tests/support/env_var.h"
#include "tests/support/temp_dir.h"

namespace {

// Lays out the record as 8 bytes of mode and 4 bytes of length, both little-endian, then the path
// in UTF-16. `size` sets the text bytes apart from the announced length: Record(1, 520, path, 300)
// announces 520 but is 12 + 300 = 312 bytes long.
QByteArray Record(quint64 mode, quint32 length, const QString& path, qsizetype size = -1,
                  bool terminate = true) {
  QByteArray bytes(12, '\0');
  qToLittleEndian<quint64>(mode, bytes.data());
  qToLittleEndian<quint32>(length, bytes.data() + 8);
  QByteArray text(reinterpret_cast<const char*>(path.utf16()), path.size() * 2);
  if (terminate) text.append(2, '\0');
  // Pads the text with NULs or cuts it; with the default of -1 it gets as many bytes as the header
  // announces.
  text.resize(size >= 0 ? size : static_cast<qsizetype>(length), '\0');
  // The padding would itself end the path, so the unterminated case overwrites the whole text,
  // path included, with bytes that are not zero.
  if (!terminate) text.fill('A');
  return bytes + text;
}

class HandOverTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "shared folder");
    WriteFile(dir_ / "a file", "x");
    ASSERT_TRUE(listener_.Listen()) << listener_.ErrorText().toStdString();
    QObject::connect(&listener_, &CShareHandOverListener::ShareFolder, &listener_,
                     [this](int mode, const QString& path) {
                       // With listener_ as the context the slot runs in the thread that made it,
                       // the test's own, so received_ needs no lock.
                       received_.push_back({mode, path.toStdString()});
                     });
  }

  // A connection to the listener; invalid when it cannot be made.
  UniqueFd Connect() const {
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = listener_.SocketPath().toStdString();
    // Copies one byte less than the array holds into a zeroed address, so a NUL stays at the end
    // however long the path is.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (!fd || connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      return UniqueFd();
    return fd;
  }

  // Sends the bytes, closes its end and waits for the listener to close the connection.
  void SendRaw(const QByteArray& bytes) {
    // The peer works in its own thread because its read() blocks until the listener closes, and
    // the listener is served by the event loop that qWaitFor turns here. Reading in this thread
    // would stop both.
    std::atomic<bool> done{false};
    std::thread sender([&] {
      if (UniqueFd fd = Connect()) {
        (void)!send(fd.Get(), bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL);
        // Closes the sending half alone: the listener sees the end of the record, while the read
        // below can still see the listener's close.
        shutdown(fd.Get(), SHUT_WR);
        char byte;
        while (read(fd.Get(), &byte, 1) > 0) {
        }
      }
      done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 20000));
    sender.join();
  }

  // Runs the real program in a thread so that the listener can answer it meanwhile. The result is
  // -1 when the program could not be run; exit_code needs no lock, as it is read after join().
  int RunShareMenu(const std::vector<std::string>& args) {
    std::vector<std::string> argv{VARDEL_SHARE_MENU};
    argv.insert(argv.end(), args.begin(), args.end());
    std::atomic<bool> done{false};
    int exit_code = -1;
    std::thread runner([&] {
      std::optional<ProcessResult> result = RunAndCapture(argv);
      exit_code = result ? result->exit_code : -1;
      done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 20000));
    runner.join();
    return exit_code;
  }

  // A good record after the case: once it arrived, the case has been judged.
  void SendMarker() {
    // SendRaw has returned for the case before this is called, so a count that grows from here on
    // is the marker's doing.
    const size_t before = received_.size();
    SendRaw(Record(1, 520, Folder()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return received_.size() > before; }, 20000));
  }

  QString Folder() const { return QString::fromStdString(dir_ / "shared folder"); }

  // The order matters: runtime_ points the runtime folder at dir_ before listener_ picks its
  // socket path, and on the way out the listener goes before the folder it listens in.
  TempDir dir_;
  EnvVar runtime_{"XDG_RUNTIME_DIR", dir_.Path()};
  CShareHandOverListener listener_;
  std::vector<std::pair<int, std::string>> received_;
};

}  // namespace

TEST(ShareRecordTest, OnlyAWholeRecordWithAKnownModeAndATerminatedPathIsRead) {
  const QString path = QStringLiteral("/data/fotos ü");
  // The path has 13 characters, so with its NUL it takes 28 bytes and fits the 30 of "short text".
  // The mode 1 << 40 has 32 low bits of zero: a reader that looked at those alone would take it
  // for a public share.
  const struct {
    const char* name;
    QByteArray bytes;
    bool accepted;
  } cases[] = {
      {"public", Record(0, 520, path), true},
      {"private", Record(1, 520, path), true},
      {"short text", Record(1, 30, path), true},
      {"mode 2", Record(2, 520, path), false},
      {"mode in the high bytes", Record(1ull << 40, 520, path), false},
      {"odd length", Record(1, 519, path), false},
      {"length 522", Record(1, 522, path), false},
      {"no NUL", Record(1, 520, path, -1, false), false},
      {"fewer bytes than announced", Record(1, 520, path, 300), false},
      {"more bytes than announced", Record(1, 520, path, 522), false},
      {"header only", Record(1, 520, path).left(12), false},
      {"short header", QByteArray(8, '\0'), false},
      {"nothing", QByteArray(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ShareHandOver> record = ParseShareRecord(c.bytes);
    ASSERT_EQ(record.has_value(), c.accepted);
    if (record) {
      // Equality also shows that the padding behind the NUL is not taken into the path.
      EXPECT_EQ(record->path, path);
    }
  }
}

TEST(ShareRecordTest, OnlyAPeerOfThisUserIsHeard) {
  TempDir dir;
  // An existing folder in a good record, so the peer's user id is what decides between the three
  // calls; nullopt is a peer whose id is not known.
  const QByteArray record = Record(0, 520, QString::fromStdString(dir.Path()));
  EXPECT_TRUE(AcceptShareRecord(geteuid(), geteuid(), record));
  EXPECT_FALSE(AcceptShareRecord(geteuid() + 1, geteuid(), record));
  EXPECT_FALSE(AcceptShareRecord(std::nullopt, geteuid(), record));
}

TEST_F(HandOverTest, TheShareEntrysRecordsArriveWithTheirModeAndFolder) {
  const struct {
    const char* option;
    int mode;
  } cases[] = {{"--private", 1}, {"--public", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    received_.clear();
    ASSERT_EQ(RunShareMenu({c.option, Folder().toStdString()}), 0);
    // The program may have ended before the listener has read what it sent, so its exit code alone
    // does not show the arrival.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received_.empty(); }, 20000));
    EXPECT_EQ(received_, (std::vector<std::pair<int, std::string>>{{c.mode, Folder().toStdString()}}));
  }
}

TEST_F(HandOverTest, BadRecordsAreDroppedAndTheListenerGoesOn) {
  // Unlike the parser's cases these include well-formed records whose path is no absolute,
  // existing folder. "short record" is 100 of 532 bytes, "too many bytes" 532 + 600.
  const struct {
    const char* name;
    QByteArray bytes;
  } cases[] = {
      {"mode 2", Record(2, 520, Folder())},
      {"odd length", Record(1, 519, Folder())},
      {"length 522", Record(1, 522, Folder())},
      {"no NUL", Record(1, 520, Folder(), -1, false)},
      {"a file", Record(1, 520, QString::fromStdString(dir_ / "a file"))},
      {"a missing folder", Record(0, 520, QString::fromStdString(dir_ / "gone"))},
      {"a relative path", Record(0, 520, QStringLiteral("shared folder"))},
      {"short record", Record(0, 520, Folder()).left(100)},
      {"too many bytes", Record(0, 520, Folder()) + QByteArray(600, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    received_.clear();
    SendRaw(c.bytes);
    // That nothing arrives cannot be waited for; a good record sent afterwards can, and it also
    // shows that the listener still works.
    SendMarker();
    EXPECT_EQ(received_.size(), 1u);  // the marker alone
  }
}

TEST_F(HandOverTest, TheEntrysProbeSendsNothingAndIsDroppedQuietly) {
  EXPECT_EQ(RunShareMenu({"--running"}), 0);
  SendMarker();
  EXPECT_EQ(received_.size(), 1u);
}

TEST_F(HandOverTest, ASilentPeerDoesNotHoldUpTheNextOne) {
  // Held open to the end of the test, so the marker has to get through while this connection is
  // still unfinished.
  UniqueFd silent = Connect();
  ASSERT_TRUE(silent);
  ASSERT_EQ(write(silent.Get(), "\1\0\0\0", 4), 4);  // part of a header, then nothing
  SendMarker();
  EXPECT_EQ(received_.size(), 1u);
}

TEST_F(HandOverTest, TheSocketIsTheUsersOwn) {
  const QFileInfo folder(QFileInfo(listener_.SocketPath()).path());
  // The socket's folder lies under the XDG_RUNTIME_DIR set by the fixture. The mask leaves the
  // nine permission bits, which must be exactly 0700: full rights for the owner and none for group
  // or others.
  EXPECT_EQ(folder.filePath().toStdString(), dir_ / "vardel");
  EXPECT_EQ(std::filesystem::status(folder.filePath().toStdString()).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}
