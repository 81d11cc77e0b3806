/*
 * Holds the shared life of the two share windows: the constructor copies the record and takes a
 * reference to the request object, CreateWnd builds the window, and InitFrame places it and fills
 * the caption. Both ways out call done first and then signal the owner.
 */
#include "gui/share/share_record_wnd.h"

#include <QLabel>

#include "gui/app/texts.h"
#include "gui/link/ui_data.h"
#include "gui/share/share_common.h"
#include "gui/share/share_controls.h"
#include "gui/widgets/window_messages.h"

QString ShareFolderName(const std::string& utf8_path) {
  // A path that is not valid UTF-8 is read in the local code set instead, so the window still has
  // a name to show.
  return ShareDisplayName(
      Utf8ToWide(utf8_path).value_or(QString::fromLocal8Bit(utf8_path.c_str())));
}

CShareRecordWnd::CShareRecordWnd(const ShareRecord& record, uint16_t mode, QString title,
                                 IUIData* ui, ILanguages* languages, QWidget* owner)
    : CSkinWindow(owner),
      record_(record),
      ui_(ui),
      languages_(languages),
      title_(std::move(title)) {
  record_.mode = mode;
  folder_name_ = ShareFolderName(record_.path);
  if (ui_ != nullptr) ui_->AddRef();
}

CShareRecordWnd::~CShareRecordWnd() {
  if (ui_ != nullptr) ui_->Release();
}

bool CShareRecordWnd::CreateWnd() {
  if (!Create()) return false;
  setWindowTitle(title_);
  setWindowModality(Qt::WindowModal);
  return true;
}

void CShareRecordWnd::InitFrame() {
  ApplyShareStyle(Root());
  // Puts the middle of this window on the middle of its owner: an 800 by 600 owner at (100, 100)
  // and a 400 by 300 window give (300, 250).
  if (QWidget* owner = parentWidget()) move(owner->geometry().center() - rect().center());
  if (auto* caption = FindControl<QLabel>(QStringLiteral("caption"))) {
    caption->setText(folder_name_);
    caption->setToolTip(Utf8ToWide(record_.path).value_or(QString()));
  }
}

unsigned CShareRecordWnd::Box(const char* key, unsigned type) {
  return ShareMessageBox(this, languages_, ShareText("MESSAGEBOX", key), type);
}

bool CShareRecordWnd::LoginFirst() {
  if (signed_in_) return false;
  Box("MSGBOX_LOGIN_BEFORE_SHARE", MB_OK);
  return true;
}

void CShareRecordWnd::ShareAgainAs(int mode) {
  // The window has already ended when the owner hears the signal and opens the next one.
  done(1);
  emit AddShareMessage(Utf8ToWide(record_.path).value_or(QString()), mode);
}

void CShareRecordWnd::reject() {
  done(1);
  emit UpdateTheShareFriends();
}
