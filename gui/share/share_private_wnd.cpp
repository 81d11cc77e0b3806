/*
 * Shows the friends of a privately shared folder and changes them through the request object. A
 * click or Enter passes the login check first, then builds a small request record, sends it, and
 * only after the service accepts it changes the list, the count and record_. These three describe
 * the same friends, so a new step has to keep them in line. Typing alone runs just the local
 * address checks and shows or hides the hint. Turning the share public ends the window and leaves
 * the new share to its owner.
 */
#include "gui/share/share_private_wnd.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include "gui/app/texts.h"
#include "gui/link/ui_data.h"
#include "gui/share/share_common.h"
#include "gui/share/share_controls.h"
#include "gui/widgets/window_messages.h"

namespace {

std::string ToLocal(const QString& text) { return text.toLocal8Bit().toStdString(); }

// Account names are stored in the local 8-bit code set, so each is decoded before the comparison.
// Case is ignored: with "ann" in the record, "ANN" counts as a friend already.
bool IsFriend(const ShareRecord& record, const QString& address) {
  for (const auto& [account, unused] : record.friends)
    if (QString::fromLocal8Bit(account.c_str()).compare(address, Qt::CaseInsensitive) == 0)
      return true;
  return false;
}

// A request about friends of the record's share: its folder, text, time and mode, no friends yet.
ShareRecord FriendRequest(const ShareRecord& record) {
  ShareRecord request;
  request.path = record.path;
  request.description = record.description;
  request.time = record.time;
  request.mode = record.mode;
  return request;
}

}  // namespace

// The base constructor stores mode 1 in record_, so requests copied from it are private ones
// whatever mode the caller's record had.
CVDuiSharePrivateWnd::CVDuiSharePrivateWnd(const ShareRecord& record, IUIData* ui,
                                           ILanguages* languages, QWidget* owner)
    : CShareRecordWnd(record, 1, QStringLiteral("vardelSharePrivateWnd"), ui, languages, owner) {
  friend_count_ = static_cast<int>(record_.friends.size());
}

// Class names other than these two go on to CreateListItemControl, which serves the controls
// inside the friend rows.
QWidget* CVDuiSharePrivateWnd::CreateControl(const QString& class_name, QWidget* parent) {
  if (class_name == QLatin1String("ShareList")) return new CShareListUI(parent);
  if (class_name == QLatin1String("EditEx")) return new CEditUIEx(parent);
  return CreateListItemControl(class_name, parent);
}

void CVDuiSharePrivateWnd::InitWindow() {
  InitFrame();
  edit_ = FindControl<CEditUIEx>(QStringLiteral("friend_account_edit"));
  count_label_ = FindControl<QLabel>(QStringLiteral("friend_count"));
  tip_label_ = FindControl<QLabel>(QStringLiteral("share_add_tip_label"));
  friend_list_ = FindControl<CShareListUI>(QStringLiteral("friend_list"));
  if (friend_list_ != nullptr) {
    // Emptied first, so that the rows are exactly the friends of record_.
    friend_list_->RemoveAll();
    for (const auto& [account, unused] : record_.friends)
      AddFriendListItem(*this, *friend_list_, QString::fromLocal8Bit(account.c_str()));
  }
  SetCount(friend_count_);
  if (edit_ != nullptr) {
    connect(edit_, &QLineEdit::textChanged, this, [this] { LiveCheck(); });
    connect(edit_, &QLineEdit::returnPressed, this, [this] {
      if (!LoginFirst()) AddShareFriends(edit_->text());
      // The focus goes back to the edit also after a login box or a refusal, so the user can type
      // on at once.
      edit_->setFocus();
    });
  }
}

void CVDuiSharePrivateWnd::SetCount(int count) {
  friend_count_ = count;
  if (count_label_ != nullptr) count_label_->setText(QString::number(count));
}

void CVDuiSharePrivateWnd::ShowHint(const QString& section_key) {
  if (tip_label_ == nullptr) return;
  tip_label_->setText(ShareTextAt(section_key));
  tip_label_->setVisible(true);
}

// Runs at each change of the text. An empty list returns before the hint is touched, so a hint
// already on show stays when the edit is cleared.
void CVDuiSharePrivateWnd::LiveCheck() {
  if (edit_ == nullptr) return;
  const std::vector<QString> addresses = SplitAddressList(edit_->text());
  if (addresses.empty()) return;
  const QString refusal = AddressRefusal(addresses, false);
  if (!refusal.isEmpty()) {
    ShowHint(refusal);
    return;
  }
  if (tip_label_ != nullptr) tip_label_->setVisible(false);
}

// Checks the whole text first, then drops known and repeated addresses, and sends what is left as
// one request. With "ann" in the record and Ann, bob and BOB typed, Ann is dropped, bob is kept,
// BOB is a repeat, and the count rises by 1.
void CVDuiSharePrivateWnd::AddShareFriends(const QString& text) {
  std::vector<QString> addresses = SplitAddressList(text);
  if (addresses.empty()) {
    ShowHint(QStringLiteral("MESSAGEBOX/MSGBOX_NOACCOUNT"));
    return;
  }
  const QString refusal = AddressRefusal(addresses, true);
  if (!refusal.isEmpty()) {
    ShowHint(refusal);
    return;
  }
  // Only a lone known address gets this hint; among several, the known ones are dropped and the
  // others still go out.
  if (addresses.size() == 1 && IsFriend(record_, addresses.front())) {
    ShowHint(QStringLiteral("MESSAGEBOX/MSGBOX_REPEAT_ADD_SHARE_FRIEND"));
    return;
  }
  std::erase_if(addresses, [this](const QString& address) { return IsFriend(record_, address); });
  // The same new address twice in one text is one friend.
  std::vector<QString> unique;
  for (const QString& address : addresses) {
    const bool seen = std::any_of(unique.begin(), unique.end(), [&](const QString& other) {
      return other.compare(address, Qt::CaseInsensitive) == 0;
    });
    if (!seen) unique.push_back(address);
  }
  // Empty here means that two or more addresses were typed and all of them are friends already, so
  // there is nothing to send.
  if (unique.empty()) return;

  ShareRecord request = FriendRequest(record_);
  // The request carries only the new friends, not those the record already holds.
  for (const QString& address : unique) request.friends.emplace(ToLocal(address), 0);
  std::string unused_code;
  if (ui_ == nullptr || !ui_->AddShare(request, &unused_code)) {
    raise();
    activateWindow();
    Box("MSGBOX_ADD_SHARE_FRIEND_FAILED", MB_OK);
    return;
  }
  if (tip_label_ != nullptr) tip_label_->setVisible(false);
  // The service has accepted the request by now; each address gets its row before the count and
  // the record take it in.
  for (const QString& address : unique) {
    if (friend_list_ == nullptr || !AddFriendListItem(*this, *friend_list_, address)) return;
    SetCount(friend_count_ + 1);
    record_.friends.emplace(ToLocal(address), 0);
  }
  if (friend_list_ != nullptr) {
    friend_list_->SelectItem(friend_list_->GetCount() - 1);
    friend_list_->SelectItem(-1);
  }
  if (edit_ != nullptr) {
    edit_->clear();
    edit_->setFocus();
  }
}

// The request names just the one friend to remove. When it fails, the count, the record and the
// row stay as they were.
void CVDuiSharePrivateWnd::DeleteShareFriend(const QString& account) {
  ShareRecord request = FriendRequest(record_);
  request.friends.emplace(ToLocal(account), 0);
  if (ui_ == nullptr || !ui_->ModifyShare(request)) {
    Box("MSGBOX_DELETE_SHARE_FRIEND_FAILED", MB_OK);
    return;
  }
  SetCount(friend_count_ - 1);
  // Keys are matched by their exact bytes, so account has to be spelled as in the record; Notify
  // passes the text of the row's label, which was made from that key.
  record_.friends.erase(ToLocal(account));
  if (friend_list_ == nullptr) return;
  for (int i = 0; i < friend_list_->GetCount(); ++i) {
    CListElementUI* item = friend_list_->GetItemAt(i);
    auto* label = item->findChild<QLabel*>(QStringLiteral("share_friend_account"));
    if (label != nullptr && label->text() == account) {
      friend_list_->Remove(item);
      // The row is gone after Remove and the later ones have moved up, so the loop must not go on
      // with this index.
      break;
    }
  }
}

void CVDuiSharePrivateWnd::ConvertShareToPublic() {
  if (Box("MSGBOX_SURE_PRIVATE_TO_PUBLIC", MB_OKCANCEL) != IDOK) return;
  // Without friends the service has no such private share yet, so there is nothing to modify and
  // the window goes straight on to share the folder as public.
  if (!record_.friends.empty() && (ui_ == nullptr || !ui_->ModifyShare(record_))) {
    Box("MSGBOX_CONVERT_SHARE_FAILD", MB_OK);
    return;
  }
  ShareAgainAs(0);
}

void CVDuiSharePrivateWnd::Notify(const QString& type, QWidget* control) {
  if (type != QLatin1String("click") || control == nullptr) return;
  const QString name = control->objectName();
  if (name == QLatin1String("closebtn")) {
    reject();
  } else if (OnCaptionButton(name)) {
  } else if (name == QLatin1String("add_friend_btn")) {
    if (!LoginFirst() && edit_ != nullptr) AddShareFriends(edit_->text());
  } else if (name == QLatin1String("delete_share_btn")) {
    if (LoginFirst()) return;
    // Rows share one button name, so the friend is found from the clicked button: up to its row,
    // then down to the account label in it.
    CListElementUI* item = FindOwningListElement(control);
    auto* label =
        item ? item->findChild<QLabel*>(QStringLiteral("share_friend_account")) : nullptr;
    if (label != nullptr) DeleteShareFriend(label->text());
  } else if (name == QLatin1String("convert_public_btn")) {
    if (!LoginFirst()) ConvertShareToPublic();
  }
}
