// The move progress dialog: it follows the copy, its cancel reaches the copy, and it closes by
// itself when the copy ends, whichever thread asked for the copy.
#include "gui/windows/move_progress_dlg.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "gui/widgets/color_button.h"
#include "tests/support/gui/fake_languages.h"
#include "tests/support/gui/while_modal.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A copy that reports half of its bytes and then waits for the user's cancel.
FolderCopyResult HalfThenWaitForCancel(const std::string&, const std::string&,
                                       FolderCopyProgress& progress) {
  // Shifting by 20 counts in MiB: 100 of 200 MiB done, the 50 percent the test waits for. The
  // total is set before the done part.
  progress.total_bytes = 200 << 20;
  progress.done_bytes = 100 << 20;
  while (!progress.cancel) std::this_thread::yield();
  // Reached only once the cancel flag is set. There is no time-out, so a cancel that got lost
  // would hang the test instead of failing it.
  return FolderCopyResult::kCancelled;
}

// Pumps the calling thread's events until the condition holds, so it must run on the GUI thread.
// It has no time limit either.
void ProcessEventsUntil(const std::function<bool()>& condition) {
  while (!condition()) QApplication::processEvents(QEventLoop::AllEvents);
}

FakeLanguages& English() {
  // Static, so the pointer given to each copier stays valid for as long as the copier lives.
  static FakeLanguages languages(1);
  languages.Set("UI", "MOVEFOLDER_PROGRESS_COUNT", "%1 of %2 copied");
  languages.Set("UI", "MOVEFOLDER_PROGRESS_CANCELING", "Cancelling");
  languages.Set("UI", "MOVEFOLDER_BUTTON_CANCEL", "Cancel");
  return languages;
}

}  // namespace

TEST(MoveProgressDlgTest, ShowsTheCopyAndItsCancelReachesTheCopy) {
  for (bool from_worker : {false, true}) {
    SCOPED_TRACE(from_worker ? "asked from a worker thread" : "asked on the GUI thread");
    CDialogFolderCopier copier(&English());
    copier.SetCopyFunction(HalfThenWaitForCancel);
    auto copy = [&] { return copier.Copy("/from", "/to"); };
    std::future<FolderCopyResult> asked;
    auto run = [&] {
      if (!from_worker) return copy();
      // The async policy is needed: a deferred call never becomes ready, and the loop below would
      // spin forever. Meanwhile this thread keeps handling events, as the worker's copy needs a
      // dialog here.
      asked = std::async(std::launch::async, copy);
      ProcessEventsUntil(
          [&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
      return asked.get();
    };
    QString count;
    QImage picture;
    bool cancelling = false;
    auto outcome = WhileModal<CMoveProgressDlg>(
        [&] { return static_cast<int>(run()); },
        [&](CMoveProgressDlg& dialog) {
          // The picture is taken only after the progress has arrived, and before the click, which
          // ends the copy and with it the dialog.
          ProcessEventsUntil([&] { return dialog.Percent() == 50; });
          picture = dialog.grab().toImage();
          QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
          cancelling = dialog.Cancelling() && !dialog.CancelButton()->isEnabled();
        });
    EXPECT_TRUE(outcome.acted);
    EXPECT_EQ(outcome.result, static_cast<int>(FolderCopyResult::kCancelled));
    EXPECT_TRUE(cancelling);
    // The bar is filled up to its middle.
    EXPECT_EQ(picture.pixel(20 + 313 / 4, 91), 0xFF21B4E5u);
    // Sampled at a quarter and at three quarters of a 313 pixel bar starting at x = 20, that is at
    // x = 98 and x = 254. At 50 percent the first is filled and the second still white.
    EXPECT_EQ(picture.pixel(20 + 313 * 3 / 4, 91), 0xFFFFFFFFu);
  }
}

TEST(MoveProgressDlgTest, ClosesByItselfWhenTheCopyEnds) {
  TempDir dir;
  fs::create_directories(dir / "from/Photos");
  WriteFile(dir / "from/Photos/a.jpg", std::string(300000, 'a'));
  CDialogFolderCopier copier(&English());
  // No copy function is set here, so real files are copied. Nobody clicks anything, so the call
  // returns only if the dialog ends by itself.
  EXPECT_EQ(copier.Copy(dir / "from", dir / "to"), FolderCopyResult::kDone);
  EXPECT_EQ(ReadFile(dir / "to/Photos/a.jpg"), std::string(300000, 'a'));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}
