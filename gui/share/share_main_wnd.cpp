/*
 * Shows the account's local shares as a list and runs the ways to view, delete and add one.
 * Requests from the hand-over socket, the menu and the share windows are posted to the event loop
 * and end in AddShare or a reload. Boxes, the folder picker and share windows spin nested event
 * loops inside this window's methods; ModalRun counts them, and while the count is above zero new
 * folders are refused, and posted reloads and the window's deletion are put off. Rows and records_
 * run in step, since a row's index finds its record.
 */
#include "gui/share/share_main_wnd.h"

#include <QCloseEvent>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "gui/app/gui_platform.h"
#include "gui/app/texts.h"
#include "gui/app/vd_log.h"
#include "gui/link/ui_data.h"
#include "gui/share/share_common.h"
#include "gui/share/share_controls.h"
#include "gui/share/share_handover.h"
#include "gui/share/share_menu.h"
#include "gui/share/share_private_wnd.h"
#include "gui/share/share_public_wnd.h"
#include "gui/widgets/window_messages.h"

CVDuiShareMainWnd::CVDuiShareMainWnd(IUIData* ui, ILanguages* languages, QWidget* parent)
    : CSkinWindow(parent), ui_(ui), languages_(languages) {
  if (ui_ != nullptr) ui_->AddRef();
}

CVDuiShareMainWnd::~CVDuiShareMainWnd() {
  hand_over_.reset();
  if (ui_ != nullptr) ui_->Release();
}

bool CVDuiShareMainWnd::CreateWnd(bool listen) {
  if (!Create()) return false;
  setWindowTitle(QStringLiteral("VardelShareMainWnd"));
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  hide();
  if (!listen) return true;
  hand_over_ = std::make_unique<CShareHandOverListener>();
  // A failed Listen costs only the hand-over: the window is still made, and hand_over_ stays set
  // with its ErrorText.
  if (hand_over_->Listen()) {
    connect(hand_over_.get(), &CShareHandOverListener::ShareFolder, this,
            &CVDuiShareMainWnd::PostShareFolder);
  } else {
    VDLOG_WARNING("the share entry cannot reach this window: %s",
                  hand_over_->ErrorText().toLocal8Bit().constData());
  }
  return true;
}

// Lives on the stack around each nested event loop. Runs can nest, as when RefuseWhileBusy puts a
// box over a share window: the count goes 1, 2, 1, 0, and only the step to 0 acts on what was put
// off. Deletion comes first, since a reload would be pointless for a window about to go.
class CVDuiShareMainWnd::ModalRun {
 public:
  explicit ModalRun(CVDuiShareMainWnd& window) : window_(window) { ++window_.modal_runs_; }
  ~ModalRun() {
    if (--window_.modal_runs_ != 0) return;
    // Called back in the loop the method runs in, so the deletion waits for its return.
    if (window_.destroy_pending_) {
      window_.deleteLater();
      return;
    }
    // A reload asked for meanwhile comes once the method that ran the box has returned.
    if (window_.reload_pending_) window_.PostUpdateShareFriends();
  }
  ModalRun(const ModalRun&) = delete;
  ModalRun& operator=(const ModalRun&) = delete;

 private:
  CVDuiShareMainWnd& window_;
};

void CVDuiShareMainWnd::DestroyWnd() {
  // Closing the socket first keeps new folders from arriving while the dialogs unwind.
  hand_over_.reset();
  hide();
  if (modal_runs_ == 0) {
    deleteLater();
    return;
  }
  // Deleted now, from inside the running box or window, the window would take the dialogs on
  // our stack with it: they are ended instead, and the last run's end deletes it.
  destroy_pending_ = true;
  // done only asks each exec to return; the loops unwind innermost first once control gets back to
  // them.
  for (QDialog* dialog : findChildren<QDialog*>()) dialog->done(0);
}

void CVDuiShareMainWnd::ShowAndReload() {
  if (!isVisible()) showNormal();
  raise();
  activateWindow();
  PostUpdateShareFriends();
}

QWidget* CVDuiShareMainWnd::CreateControl(const QString& class_name, QWidget* parent) {
  if (class_name == QLatin1String("ShareList")) return new CShareListUI(parent);
  return CreateListItemControl(class_name, parent);
}

void CVDuiShareMainWnd::SetSignedInAccount(const std::optional<std::string>& account) {
  if (account) {
    account_ = QString::fromLocal8Bit(account->data(), static_cast<qsizetype>(account->size()))
                   .left(259);
    signed_in_ = true;
    return;
  }
  account_.clear();
  signed_in_ = false;
  if (private_wnd_ != nullptr) private_wnd_->SetSignedIn(false);
  if (public_wnd_ != nullptr) public_wnd_->SetSignedIn(false);
}

// ---- messages

void CVDuiShareMainWnd::PostShareFolder(int mode, const QString& path) {
  // The lambda holds its own copy of path, because the caller's string may be gone when it runs;
  // with this as context, a call still queued when the window is deleted is dropped.
  QMetaObject::invokeMethod(this, [this, mode, path] { OnShareFolder(mode, path); },
                            Qt::QueuedConnection);
}

void CVDuiShareMainWnd::PostReloadShares() {
  QMetaObject::invokeMethod(this, [this] { OnReloadShares(); }, Qt::QueuedConnection);
}

void CVDuiShareMainWnd::PostAddShare(const QString& path, int mode) {
  QMetaObject::invokeMethod(this, [this, path, mode] { AddShare(path, mode); },
                            Qt::QueuedConnection);
}

void CVDuiShareMainWnd::PostUpdateShareFriends() {
  QMetaObject::invokeMethod(
      this,
      [this] { ReloadWhenEnabled(); },
      Qt::QueuedConnection);
}

void CVDuiShareMainWnd::PostMenuMsg(const QString& item_name) {
  QMetaObject::invokeMethod(this, [this, item_name] { OnMenuMsg(item_name); },
                            Qt::QueuedConnection);
}

void CVDuiShareMainWnd::OnShareFolder(int mode, const QString& path) {
  if (!signed_in_) {
    Box("MSGBOX_LOGIN_BEFORE_SHARE", MB_OK);
    emit ShareFolderMessage();
    return;
  }
  // Under a box, the folder picker or a share window this window must not come forward.
  if (modal_runs_ > 0) {
    RefuseWhileBusy();
    return;
  }
  showNormal();
  raise();
  activateWindow();
  AddShare(path, mode);
}

void CVDuiShareMainWnd::RefuseWhileBusy() {
  const bool share_window = private_wnd_ != nullptr || public_wnd_ != nullptr;
  // The active modal widget comes first, so that the new box does not open under one already
  // there; the share windows and this window are the fallbacks.
  QWidget* front = QApplication::activeModalWidget();
  if (front == nullptr)
    front = private_wnd_ != nullptr ? static_cast<QWidget*>(private_wnd_)
            : public_wnd_ != nullptr ? static_cast<QWidget*>(public_wnd_)
                                     : this;
  front->raise();
  front->activateWindow();
  ModalRun run(*this);
  ShareMessageBox(front, languages_,
                  ShareText("MESSAGEBOX",
                            share_window ? "MSGBOX_SHARE_WINDOW_OPEN" : "MSGBOX_SHARE_BOX_OPEN"),
                  MB_OK);
}

void CVDuiShareMainWnd::OnReloadShares() {
  // A share window open over this one takes the reload (its texts follow the language).
  if (private_wnd_ != nullptr) {
    private_wnd_->PostReloadShares();
    return;
  }
  if (public_wnd_ != nullptr) {
    public_wnd_->PostReloadShares();
    return;
  }
  ReloadWhenEnabled();
}

void CVDuiShareMainWnd::ReloadWhenEnabled() {
  // A box, the folder picker or a share window over this one works on the rows as they are: a
  // confirmed delete must still find its row.
  if (modal_runs_ > 0) {
    reload_pending_ = true;
    return;
  }
  Reload();
}

void CVDuiShareMainWnd::OnMenuMsg(const QString& item_name) {
  const int mode = item_name == QLatin1String("item_private_share") ? 1 : 0;
  std::optional<QString> folder;
  {
    // The block ends this run before AddShare is called; with the count still at 1, AddShare would
    // refuse the folder just picked.
    ModalRun run(*this);
    folder = PickShareFolder(this);
  }
  // destroy_pending_ is never cleared, so a folder picked while DestroyWnd came in starts nothing
  // on a window due for deletion.
  if (!folder || destroy_pending_) return;
  AddShare(*folder, mode);
}

// ---- the list

void CVDuiShareMainWnd::InitWindow() {
  ApplyShareStyle(Root());
  Reload();
}

void CVDuiShareMainWnd::Reload() {
  reload_pending_ = false;
  share_list_ = FindControl<CShareListUI>(QStringLiteral("share_list"));
  if (share_list_ == nullptr) return;
  share_list_->RemoveAll();
  records_.clear();
  if (ui_ != nullptr) ui_->GetLocalShares(records_);
  // Item i shows record i: a record that cannot be shown ends the list there.
  for (auto it = records_.begin(); it != records_.end(); ++it) {
    std::optional<QString> path = Utf8ToWide(it->path);
    if (!path || !AddShareListItem(*path, *this, *share_list_, it->mode == 1)) {
      // If the third of five paths fails to convert, records_ keeps the first two, matching the
      // two rows shown. The loop must stop here, because the erased iterator is no longer valid.
      records_.erase(it, records_.end());
      break;
    }
  }
  ShowEmptyHint();
}

void CVDuiShareMainWnd::ShowEmptyHint() {
  QWidget* hint = FindControl(QStringLiteral("share_empty_label"));
  if (hint != nullptr) hint->setVisible(share_list_ != nullptr && share_list_->GetCount() == 0);
  if (share_list_ != nullptr) share_list_->raise();
  if (hint != nullptr && hint->isVisible()) hint->raise();
}

unsigned CVDuiShareMainWnd::Box(const char* key, unsigned type) {
  ModalRun run(*this);
  return ShareMessageBox(this, languages_, ShareText("MESSAGEBOX", key), type);
}

void CVDuiShareMainWnd::Notify(const QString& type, QWidget* control) {
  if (type != QLatin1String("click") || control == nullptr) return;
  const QString name = control->objectName();
  if (name == QLatin1String("closebtn")) {
    hide();
  } else if (OnCaptionButton(name)) {
  } else if (name == QLatin1String("add_share_btn") || name == QLatin1String("open_folder_btn") ||
             name == QLatin1String("view_share_btn") ||
             name == QLatin1String("delete_share_btn")) {
    if (!signed_in_) {
      Box("MSGBOX_LOGIN_BEFORE_SHARE", MB_OK);
      return;
    }
    if (name == QLatin1String("add_share_btn"))
      ShowShareMenu(control->mapToGlobal(QPoint(0, control->height() + 2)));
    else if (name == QLatin1String("open_folder_btn"))
      OpenShareFolder(control);
    else if (name == QLatin1String("view_share_btn"))
      ViewShare(control);
    else
      DeleteShare(control);
  }
}

void CVDuiShareMainWnd::ShowShareMenu(QPoint point) {
  // No owner deletes the menu: it deletes itself on close, or later when Init fails. The queued
  // PostMenuMsg starts the folder picker only after the menu's own handler has returned.
  auto* menu = new CMenuWnd(this, QStringLiteral("shareMenu.xml"));
  connect(menu, &CMenuWnd::menu_msg, this, &CVDuiShareMainWnd::PostMenuMsg);
  menu->Init(point);
}

void CVDuiShareMainWnd::OpenShareFolder(QWidget* control) {
  CListElementUI* item = FindOwningListElement(control);
  if (item == nullptr) return;
  GuiDesktopOpener()->Open(item->UserData().toLocal8Bit().toStdString());
}

void CVDuiShareMainWnd::ViewShare(QWidget* control) {
  CListElementUI* item = FindOwningListElement(control);
  const int index = item != nullptr && share_list_ != nullptr ? share_list_->GetItemIndex(item) : -1;
  if (index < 0 || index >= static_cast<int>(records_.size())) return;
  const ShareRecord record = *std::next(records_.begin(), index);
  if (record.mode == 1) {
    RunPrivateWindow(record);
    return;
  }
  RunPublicWindow(Utf8ToWide(record.share_key).value_or(QString()), record);
}

void CVDuiShareMainWnd::DeleteShare(QWidget* control) {
  CListElementUI* item = FindOwningListElement(control);
  if (item == nullptr || share_list_ == nullptr) return;
  if (Box("MSGBOX_MAKESURE_DELETE_SHARE_FOLDER", MB_OKCANCEL) != IDOK) return;
  // Looked up after the box, not before. The row pointer is still good: a reload asked for under
  // the box was put off, and ModalRun only posts it, so it runs after this method returns.
  const int index = share_list_->GetItemIndex(item);
  if (index >= 0 && index < static_cast<int>(records_.size())) {
    auto it = std::next(records_.begin(), index);
    const ShareRecord record = *it;
    if (ui_ == nullptr || !ui_->ModifyShare(record)) return;  // the share stays
    // Record and row must go together: with row 1 of rows 0 to 2 deleted, old row 2 and its record
    // both move to index 1.
    records_.erase(it);
  }
  share_list_->Remove(item);
  ShowEmptyHint();
}

// ---- adding

void CVDuiShareMainWnd::AddShare(const QString& path, int mode) {
  // Nothing is sent while a box, the folder picker or a share window runs over this window:
  // the share and its window would come under it (one share window at a time), and a question
  // would seem to speak of the new folder. The window in front stays there and says why.
  if (modal_runs_ > 0) {
    RefuseWhileBusy();
    return;
  }
  ShareRecord record;
  record.path = WideToUtf8(path);
  record.mode = static_cast<uint16_t>(mode);
  record.time = 0xFFFF;
  // Also when the database cannot be read: the folder may be shared already.
  if (IsPathShared(record)) {
    Box("MSGBOX_FOLDER_ALREADY_SHARED", MB_OK);
    return;
  }
  // A private share is not sent from here: its window gets the record along with ui_. A public
  // share must be added first, since its window needs the code that AddShare gives back.
  if (mode == 1) {
    RunPrivateWindow(record);
    return;
  }
  std::string code;
  if (ui_ == nullptr || !ui_->AddShare(record, &code)) {
    Box("MSGBOX_ADD_SHARE_FAILED", MB_OK);
    return;
  }
  RunPublicWindow(Utf8ToWide(code).value_or(QString()), record);
}

void CVDuiShareMainWnd::RunPrivateWindow(const ShareRecord& record) {
  // ViewShare comes here without the busy check that AddShare makes, so a second share window is
  // stopped at this point.
  if (private_wnd_ != nullptr || public_wnd_ != nullptr) return;
  CVDuiSharePrivateWnd window(record, ui_, languages_, this);
  RunShareWindow(window, private_wnd_);
}

void CVDuiShareMainWnd::RunPublicWindow(const QString& code, const ShareRecord& record) {
  if (private_wnd_ != nullptr || public_wnd_ != nullptr) return;
  CVDuiSharePublicWnd window(code, record, account_, ui_, languages_, this);
  RunShareWindow(window, public_wnd_);
}

// Window is either share window class, and open is the member that points to it while it runs. The
// window lives on the caller's stack and outlasts run, but a deletion due when run ends is only
// queued, so the window is gone before its parent.
template <class Window>
void CVDuiShareMainWnd::RunShareWindow(Window& window, Window*& open) {
  if (!window.CreateWnd()) return;
  connect(&window, &Window::UpdateTheShareFriends, this,
          &CVDuiShareMainWnd::PostUpdateShareFriends);
  connect(&window, &Window::AddShareMessage, this, &CVDuiShareMainWnd::PostAddShare);
  // Set before the signal, so a receiver already finds the window through PrivateWindow or
  // PublicWindow.
  open = &window;
  emit ShareWindowShown(&window);
  ModalRun run(*this);
  window.exec();
  // Cleared while run still counts, so a reload posted at its end finds no stale pointer.
  open = nullptr;
}

// ---- closing only hides

void CVDuiShareMainWnd::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps the window and its listener alive, so hand-overs still arrive while
  // it is hidden.
  event->ignore();
  hide();
}

void CVDuiShareMainWnd::reject() { hide(); }
