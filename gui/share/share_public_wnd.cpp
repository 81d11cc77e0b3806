/*
 * Shows the pickup code of a public share, copies it, and mails it to friends from a detached
 * worker thread. A send checks the addresses, stores them in record_, starts the worker and then
 * blocks in the overlay's own event loop. The worker's answer is queued back to the GUI thread,
 * where it closes the overlay or, if Escape closed it earlier, is shown directly. wait_wnd_ is set
 * only while that loop runs and tells reject() whether to end the wait or the window.
 */
#include "gui/share/share_public_wnd.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QTextEdit>

#include <optional>
#include <thread>

#include "gui/app/texts.h"
#include "gui/app/vd_util.h"
#include "gui/link/ui_data.h"
#include "gui/share/share_common.h"
#include "gui/share/share_controls.h"
#include "gui/widgets/window_messages.h"

namespace {

// Nine addresses pass, ten are refused.
constexpr size_t kMaxRecipients = 9;

}  // namespace

QString ShareEmailText(const QString& templ, const QString& account, const QString& folder,
                       const QString& code) {
  QString text = templ;
  text.replace(QLatin1String("%Account"), account);
  text.replace(QLatin1String("%Folder"), folder);
  text.replace(QLatin1String("%PickupCode"), code);
  return text;
}

// Returns the first refusal only, with the count tested before the single addresses: ten
// addresses, one of them malformed, are refused for their number. An empty list is no fault while
// typing but is refused on send.
QString EmailRefusal(const std::vector<QString>& addresses, bool typing) {
  if (addresses.empty()) return typing ? QString() : QStringLiteral("MESSAGEBOX/MSGBOX_NOACCOUNT");
  if (addresses.size() > kMaxRecipients) return QStringLiteral("UI/SHARE_TOO_MUCH_EMAI");
  return AddressRefusal(addresses, !typing);
}

// ---- the wait overlay

CDuiShareEmailWaitWnd::CDuiShareEmailWaitWnd(QWidget* owner) : CSkinWindow(owner) {
  // A child that covers its owner, not a window of its own.
  setWindowFlags(Qt::Widget);
  setFocusPolicy(Qt::StrongFocus);
}

bool CDuiShareEmailWaitWnd::CreateWnd() {
  QWidget* owner = parentWidget();
  // Taken before the overlay is built and shown, so the picture holds the owner alone.
  if (owner != nullptr) picture_ = owner->grab().toImage();
  if (!Create()) return false;
  ApplyShareStyle(Root());
  if (owner != nullptr) setGeometry(owner->rect());
  return true;
}

QWidget* CDuiShareEmailWaitWnd::CreateControl(const QString& class_name, QWidget* parent) {
  if (class_name == QLatin1String("ImageEx")) return new CImageUI(parent);
  return nullptr;
}

// Works on a converted copy, so the stored picture stays unveiled and repeated paints do not
// darken it further. With this blend black comes out near 145 and white near 208 in each channel.
QImage CDuiShareEmailWaitWnd::Veiled(const QImage& picture) {
  QImage veiled = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&veiled);
  // A painter on an image counts in logical units, so the rectangle must too: a picture of 800 by
  // 600 pixels at ratio 2 is filled as 400 by 300.
  painter.fillRect(QRect(QPoint(0, 0), picture.deviceIndependentSize().toSize()),
                   QColor(192, 192, 192, 192));
  return veiled;
}

void CDuiShareEmailWaitWnd::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (picture_.isNull()) {
    painter.fillRect(rect(), QColor(192, 192, 192));
    return;
  }
  painter.drawImage(QPoint(0, 0), Veiled(picture_));
}

void CDuiShareEmailWaitWnd::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    Close();
    return;
  }
  event->accept();  // nothing under the veil takes keys
}

// Blocks the caller but keeps events running, which lets the queued answer of the worker arrive
// and call Close.
void CDuiShareEmailWaitWnd::RunModal() {
  running_ = true;
  show();
  raise();
  setFocus();
  QEventLoop loop;
  connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
  // Close may already have run while the window was being shown. Its finished signal came before
  // this loop existed and would not end it, so the loop is entered only if the wait is still on.
  if (running_) loop.exec();
}

void CDuiShareEmailWaitWnd::Close() {
  // Escape and the worker's answer can both ask for the end; the second call finds the flag down
  // and does nothing. A Close before RunModal has no effect either.
  if (!running_) return;
  running_ = false;
  done(1);
}

// ---- the public share window

CVDuiSharePublicWnd::CVDuiSharePublicWnd(const QString& pickup_code, const ShareRecord& record,
                                         const QString& account, IUIData* ui,
                                         ILanguages* languages, QWidget* owner)
    : CShareRecordWnd(record, 0, QStringLiteral("vardelSharePublicWnd"), ui, languages, owner),
      pickup_code_(pickup_code.left(259)),
      account_(account.left(259)) {
  copied_timer_.setSingleShot(true);
  connect(&copied_timer_, &QTimer::timeout, this, [this] {
    // Looked up when the timer fires instead of being kept as a pointer, so a control that is no
    // longer found is simply skipped.
    if (QWidget* copied = FindControl(QStringLiteral("sucess_get_code"))) copied->hide();
  });
}

QWidget* CVDuiSharePublicWnd::CreateControl(const QString& class_name, QWidget* parent) {
  if (class_name == QLatin1String("EditEx")) return new CEditUIEx(parent);
  return nullptr;
}

// Runs at creation and again on each reload, so everything here has to bear repetition. The e-mail
// text is built anew from the template in the current language, and the window returns to its
// first page.
void CVDuiSharePublicWnd::InitWindow() {
  InitFrame();
  if (auto* code = FindControl<QLabel>(QStringLiteral("pickup_code"))) code->setText(pickup_code_);
  content_edit_ = FindControl<QTextEdit>(QStringLiteral("email_content_edit"));
  tip_label_ = FindControl<QLabel>(QStringLiteral("input_email_tip_label"));
  tip_layout_ = FindControl(QStringLiteral("input_email_tip_horLayout"));
  if (content_edit_ != nullptr)
    content_edit_->setPlainText(ShareEmailText(ShareText("UI", "SHARE_EMAIL_CONTENT"), account_,
                                               folder_name_, pickup_code_));
  if (email_edit_ == nullptr) {  // not again when a reload runs this once more
    email_edit_ = FindControl<CEditUIEx>(QStringLiteral("friend_email_edit"));
    if (email_edit_ != nullptr)
      connect(email_edit_, &QLineEdit::textChanged, this, [this] { LiveCheck(); });
  }
  SelectPage(0);
}

void CVDuiSharePublicWnd::PostReloadShares() {
  // Queued, so the caller gets control back before the controls are filled again.
  QMetaObject::invokeMethod(this, [this] { InitWindow(); }, Qt::QueuedConnection);
}

// page indexes both the stacked pages and kOptions, so it must be 0, 1 or 2 and the two orders
// have to agree.
void CVDuiSharePublicWnd::SelectPage(int page) {
  if (auto* pages = FindControl<QStackedWidget>(QStringLiteral("switch")))
    pages->setCurrentIndex(page);
  static const char* const kOptions[] = {"send_share_code_option", "Email_share_option",
                                         "weibo_share_option"};
  if (auto* option = FindControl<QAbstractButton>(QLatin1String(kOptions[page])))
    option->setChecked(true);
}

void CVDuiSharePublicWnd::ShowLiveHint(const QString& text) {
  if (tip_label_ != nullptr) tip_label_->setText(text);
  if (tip_layout_ != nullptr) tip_layout_->setVisible(true);
}

void CVDuiSharePublicWnd::LiveCheck() {
  if (email_edit_ == nullptr) return;
  const std::vector<QString> addresses = SplitAddressList(email_edit_->text());
  if (addresses.empty()) return;
  const QString refusal = EmailRefusal(addresses, true);
  if (!refusal.isEmpty()) {
    ShowLiveHint(ShareTextAt(refusal));
    return;
  }
  if (tip_layout_ != nullptr) tip_layout_->setVisible(false);
}

// Blocks until the overlay is gone, which is not always the end of the request: after Escape the
// worker goes on and its outcome is shown when it comes.
void CVDuiSharePublicWnd::SendShareEmail() {
  if (!CVDUtil::IsNetworkAlive()) {
    Box("MSGBOX_REFUSE_OPRATE_NET_NOT_ALIVE", MB_OK);
    return;
  }
  auto* result = FindControl<QLabel>(QStringLiteral("share_email_tip_label"));
  const std::vector<QString> addresses =
      SplitAddressList(email_edit_ != nullptr ? email_edit_->text() : QString());
  const QString refusal = EmailRefusal(addresses, false);
  if (!refusal.isEmpty()) {
    if (result != nullptr) result->setText(ShareTextAt(refusal));
    return;
  }
  record_.description =
      WideToUtf8(content_edit_ != nullptr ? content_edit_->toPlainText() : QString());
  record_.mode = 0;
  // The recipients travel as the record's friends, so those of an earlier send have to go first.
  record_.friends.clear();
  for (const QString& address : addresses)
    record_.friends.emplace(address.toLocal8Bit().toStdString(), 0);

  // The last send's outcome goes before the wait takes its picture of this window: under the
  // veil it would read as this send's.
  if (result != nullptr) result->clear();
  auto* wait = new CDuiShareEmailWaitWnd(this);
  if (!wait->CreateWnd()) {
    delete wait;
    return;
  }
  wait_wnd_ = wait;
  // The worker owns its copy of the record and a reference to the request object; it reaches
  // the overlay only through a guarded pointer, on the GUI thread.
  // The outcome is shown when it comes: after the wait, or later when Escape ended the wait
  // first (a send is never reported before it is known).
  std::optional<int> outcome;
  auto deliver = [this, &outcome, wait_guard = QPointer<CDuiShareEmailWaitWnd>(wait)](int code) {
    if (wait_guard) {
      // outcome is a local of SendShareEmail and is reached here by reference. That holds because
      // the overlay is deleted before the function returns, which clears the guard and sends later
      // answers to the other branch.
      outcome = code;  // the wait still runs: shown once it has ended
      wait_guard->Close();
    } else {
      ShowEmailResult(code);
    }
  };
  if (ui_ != nullptr) {
    // This reference belongs to the worker and is given back in the queued call below, so the
    // request object outlives a window closed during the request.
    ui_->AddRef();
    std::thread([ui = ui_, record = record_, window = QPointer<CVDuiSharePublicWnd>(this),
                 deliver]() mutable {
      const int code = ui->ShareByEmail(record);
      if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            app,
            [ui, window = std::move(window), deliver = std::move(deliver), code] {
              if (window) deliver(code);
              ui->Release();
            },
            Qt::QueuedConnection);
      }
    }).detach();
  } else {
    // Queued although the answer is known: a direct call would meet an overlay that is not running
    // yet, Close would do nothing, and RunModal would then wait with nobody left to end it.
    QMetaObject::invokeMethod(wait, [deliver] { deliver(kEmailFailed); }, Qt::QueuedConnection);
  }
  // Only the skin's root is disabled. Disabling the window itself would disable the overlay too,
  // since it is a child of the window, and Escape would no longer reach it.
  Root()->setEnabled(false);
  emit EmailWaitShown(wait);
  wait->RunModal();
  Root()->setEnabled(true);
  wait_wnd_ = nullptr;
  delete wait;
  // Empty when Escape ended the wait before an answer came; the late answer then calls
  // ShowEmailResult by itself.
  if (outcome) ShowEmailResult(*outcome);
}

// A code other than the three named ones is shown as a plain failure.
void CVDuiSharePublicWnd::ShowEmailResult(int code) {
  const char* key = code == kEmailSent       ? "MSGBOX_SHARE_SUCCESS"
                    : code == kEmailNoServer ? "MSGBOX_SHARE_EMAIL_NOADDRESS"
                    : code == kEmailRefused  ? "MSGBOX_SHARE_EMAIL_REFUSED"
                                             : "MSGBOX_SHARE_EMAIL_FAILED";
  if (auto* result = FindControl<QLabel>(QStringLiteral("share_email_tip_label")))
    result->setText(ShareText("MESSAGEBOX", key));
  if (code == kEmailSent && email_edit_ != nullptr) email_edit_->clear();
}

void CVDuiSharePublicWnd::CopyPickupCode() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return;
  clipboard->setText(pickup_code_, QClipboard::Clipboard);
  // Platforms with a separate selection clipboard, such as X11, get the code there as well, for
  // pasting with the middle button.
  if (clipboard->supportsSelection()) clipboard->setText(pickup_code_, QClipboard::Selection);
  // The text is read back, so the confirmation appears only if the clipboard really holds the
  // code.
  if (clipboard->text(QClipboard::Clipboard) != pickup_code_) return;
  if (QWidget* copied = FindControl(QStringLiteral("sucess_get_code"))) copied->show();
  // A second copy restarts the timer: copied again after 2 seconds, the confirmation disappears 5
  // seconds after the first copy.
  copied_timer_.start(kCopiedShowMs);
}

void CVDuiSharePublicWnd::ConvertShareToPrivate() {
  if (Box("MSGBOX_SURE_PUBILC_TO_PRIVATE", MB_OKCANCEL) != IDOK) return;
  // The service has to accept the change before the window ends; on failure the window stays open
  // with its record unchanged.
  if (ui_ == nullptr || !ui_->ModifyShare(record_)) {
    Box("MSGBOX_CONVERT_SHARE_FAILD", MB_OK);
    return;
  }
  ShareAgainAs(1);
}

void CVDuiSharePublicWnd::Notify(const QString& type, QWidget* control) {
  if (type != QLatin1String("click") || control == nullptr) return;
  const QString name = control->objectName();
  if (name == QLatin1String("closebtn")) {
    // OnCaptionButton does its work inside the condition, so the branch is empty and a true result
    // ends the search.
    reject();
  } else if (OnCaptionButton(name)) {
  } else if (name == QLatin1String("send_share_code_option")) {
    SelectPage(0);
  } else if (name == QLatin1String("Email_share_option")) {
    SelectPage(1);
    if (QWidget* send = FindControl(QStringLiteral("email_share_btn"))) send->setFocus();
  } else if (name == QLatin1String("weibo_share_option")) {
    SelectPage(2);
  } else if (name == QLatin1String("email_share_btn")) {
    if (!LoginFirst()) SendShareEmail();
  } else if (name == QLatin1String("copy_pickup_code_btn")) {
    CopyPickupCode();
  } else if (name == QLatin1String("convert_private_btn") ||
             name == QLatin1String("convert_private_btn0")) {
    if (!LoginFirst()) ConvertShareToPrivate();
  }
}

void CVDuiSharePublicWnd::reject() {
  // Escape during the wait belongs to the overlay.
  if (wait_wnd_ != nullptr) {
    wait_wnd_->Close();
    return;
  }
  CShareRecordWnd::reject();
}
