/*
 * Copies a folder on a std::thread while the GUI thread stays in a modal exec(). The two sides
 * share one FolderCopyProgress on the stack of Run: the copy gets it by reference, a timer reads
 * its byte counts into the label and the bar, and a cancel request sets its flag. The copy's end,
 * not the cancel click, closes the dialog. CDialogFolderCopier wraps this for callers on other
 * threads by moving the call to the GUI thread and blocking them until the result is there.
 */
#include "gui/windows/move_progress_dlg.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QThread>

#include <thread>

#include "gui/app/languages.h"
#include "gui/widgets/color_button.h"
#include "gui/widgets/diy_static.h"
#include "gui/widgets/lang_font.h"
#include "gui/widgets/png_resources.h"
#include "gui/widgets/window_messages.h"

namespace {

constexpr int kBackgroundId = 900;
constexpr int kButtonImageId = 384;
constexpr int kButtonPressedImageId = 385;
constexpr int kProgramIconId = 174;
constexpr QRgb kTitleColor = 0xFF323232;
constexpr QRgb kCountColor = 0xFF7F7F7F;
constexpr QRgb kTrackColor = 0xFFFFFFFF;
constexpr QRgb kBorderColor = 0xFFD7D7D7;
constexpr QRgb kBarColor = 0xFF21B4E5;
constexpr QRect kBar(20, 86, 313, 10);

// Counts in units of 1024 x 1024 bytes with one decimal: 1572864 gives "1.5 MB".
QString Megabytes(uint64_t bytes) {
  return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1) +
         QStringLiteral(" MB");
}

}  // namespace

CMoveProgressDlg::CMoveProgressDlg(ILanguages* languages, QWidget* parent)
    : CDiyDialog(languages, kDialogId, parent) {
  setWindowIcon(LoadPngIcon(kProgramIconId));
  SetBackgroundImage(kBackgroundId);
  SetShowMinimize(false);
  setWindowTitle(QStringLiteral("Vardel"));

  title_ = new CDiyStatic(this);
  title_->setGeometry(48, 57, 290, 20);
  title_->SetTextColor(kTitleColor);
  title_->SetStringFormat(Qt::AlignLeft | Qt::AlignVCenter);
  title_->SetFont(CreateLangFont("FONT_CONNECT_INFO", false, this, languages));
  count_ = new CDiyStatic(this);
  count_->setGeometry(20, 100, 313, 18);
  count_->SetTextColor(kCountColor);
  count_->SetStringFormat(Qt::AlignLeft | Qt::AlignVCenter);
  count_->SetFont(CreateLangFont("FONT_CONNECT_OTHER", false, this, languages));

  cancel_button_ = new CColorButton(this);
  cancel_button_->setObjectName(QString::number(IDCANCEL));
  cancel_button_->SetKind(CColorButton::kImageButton);
  cancel_button_->SetImages(kButtonImageId, kButtonImageId, kButtonPressedImageId,
                            kButtonImageId);
  cancel_button_->SetTextColor(0xFF434343);  // a secondary button: plain, text #434343
  cancel_button_->SetFont(CreateLangFont("FONT_CONNECT_BUTTON", false, this, languages));
  cancel_button_->setGeometry(245, 135, 92, 28);
  cancel_button_->SetText(Text("MOVEFOLDER_BUTTON_CANCEL"));
  connect(cancel_button_, &QAbstractButton::clicked, this, &CMoveProgressDlg::reject);
  title_->SetText(Text("MOVEFOLDER_PROGRESS_TITLE"));

  refresh_timer_.setInterval(kRefreshMs);
  connect(&refresh_timer_, &QTimer::timeout, this, &CMoveProgressDlg::Refresh);
  ShowProgress(0, 0, false);
}

QString CMoveProgressDlg::Text(const char* key) const {
  return Languages() != nullptr ? Languages()->GetText("UI", key) : QString();
}

FolderCopyResult CMoveProgressDlg::Run(
    const std::function<FolderCopyResult(FolderCopyProgress&)>& copy) {
  // The worker and progress_ both refer to this local, so it must outlive the thread: join comes
  // before progress_ is cleared and before the return.
  FolderCopyProgress progress;
  progress_ = &progress;
  cancelling_ = false;
  FolderCopyResult result = FolderCopyResult::kFailed;
  // A copy may end before exec() has begun. The queued done() then waits in the event queue until
  // the modal loop runs; called directly it would come too early and leave the dialog open.
  std::thread worker([&] {
    result = copy(progress);
    // Ends the modal run once the copy is over, on the dialog's own thread.
    QMetaObject::invokeMethod(this, [this] { done(IDOK); }, Qt::QueuedConnection);
  });
  refresh_timer_.start();
  Refresh();
  exec();
  refresh_timer_.stop();
  // The result is written by the worker, so it may be read only after the join.
  worker.join();
  progress_ = nullptr;
  return result;
}

void CMoveProgressDlg::ShowProgress(uint64_t done, uint64_t total, bool cancelling) {
  // An unknown total of 0 shows an empty bar instead of dividing by zero. 512 of 2048 bytes give
  // 25, and a count that overtakes its total stays at 100.
  percent_ = total == 0 ? 0 : static_cast<int>(std::min<uint64_t>(done * 100 / total, 100));
  cancelling_ = cancelling;
  count_->SetText(cancelling ? Text("MOVEFOLDER_PROGRESS_CANCELING")
                             : Text("MOVEFOLDER_PROGRESS_COUNT")
                                   .replace(QStringLiteral("%1"), Megabytes(done))
                                   .replace(QStringLiteral("%2"), Megabytes(total)));
  cancel_button_->setEnabled(!cancelling);
  update();
}

void CMoveProgressDlg::Refresh() {
  if (progress_ == nullptr) return;
  ShowProgress(progress_->done_bytes, progress_->total_bytes, progress_->cancel);
}

void CMoveProgressDlg::reject() {
  // Without a running copy there is nothing to stop, and the dialog stays open.
  if (progress_ == nullptr) return;
  progress_->cancel = true;
  // Shows the cancelling text and disables the button at once rather than at the next timer tick.
  Refresh();
}

void CMoveProgressDlg::paintEvent(QPaintEvent* event) {
  CDiyDialog::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QColor::fromRgba(kBorderColor));
  painter.setBrush(QColor::fromRgba(kTrackColor));
  // The half-pixel inset centres the one-pixel border on whole pixels, which keeps it sharp.
  painter.drawRoundedRect(QRectF(kBar).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
  if (percent_ > 0) {
    // One pixel less on each side leaves the border visible. The full width is 311, so 50 percent
    // fills 155.5.
    QRectF fill = QRectF(kBar).adjusted(1, 1, -1, -1);
    fill.setWidth(fill.width() * percent_ / 100.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(kBarColor));
    painter.drawRoundedRect(fill, 2, 2);
  }
}

CDialogFolderCopier::CDialogFolderCopier(ILanguages* languages, QWidget* owner)
    : languages_(languages), owner_(owner), copy_(CopyFolderContents) {}

FolderCopyResult CDialogFolderCopier::Copy(const std::string& from, const std::string& to) {
  // A blocking queued call to the caller's own thread would deadlock, so the GUI thread copies
  // directly.
  if (QThread::currentThread() == qApp->thread()) return CopyHere(from, to);
  FolderCopyResult result = FolderCopyResult::kFailed;
  // Capturing the locals by reference works because this thread waits until the lambda has
  // finished. The GUI thread must be processing events for that.
  QMetaObject::invokeMethod(
      qApp, [&] { result = CopyHere(from, to); }, Qt::BlockingQueuedConnection);
  return result;
}

FolderCopyResult CDialogFolderCopier::CopyHere(const std::string& from, const std::string& to) {
  CMoveProgressDlg dialog(languages_, owner_);
  return dialog.Run([&](FolderCopyProgress& progress) { return copy_(from, to, progress); });
}
