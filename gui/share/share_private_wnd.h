// The private share window: the friends of one privately shared folder. Adding friends,
// removing one and turning the share public go to the service at once; the window's record
// follows the service's answers. A new private share exists on the service only once its
// first friends were added.
#pragma once

#include <QString>

#include "gui/share/share_record_wnd.h"

class CEditUIEx;
class CShareListUI;
class QLabel;

class CVDuiSharePrivateWnd : public CShareRecordWnd {
  Q_OBJECT
 public:
  // Titled "vardelSharePrivateWnd".
  CVDuiSharePrivateWnd(const ShareRecord& record, IUIData* ui, ILanguages* languages,
                       QWidget* owner);

  // A reload changes nothing here.
  void PostReloadShares() {}

  int FriendCount() const { return friend_count_; }
  void AddShareFriends(const QString& text);
  void DeleteShareFriend(const QString& account);
  void ConvertShareToPublic();

 protected:
  QString GetSkinFile() const override { return QStringLiteral("share_privateWnd.xml"); }
  QString GetWindowClassName() const override {
    return QStringLiteral("DuiSharePrivateWnd_class");
  }
  void InitWindow() override;
  void Notify(const QString& type, QWidget* control) override;
  QWidget* CreateControl(const QString& class_name, QWidget* parent) override;
 private:
  void LiveCheck();
  void ShowHint(const QString& section_key);  // "SECTION/KEY"
  void SetCount(int count);

  int friend_count_ = 0;
  CEditUIEx* edit_ = nullptr;
  QLabel* count_label_ = nullptr;
  QLabel* tip_label_ = nullptr;
  CShareListUI* friend_list_ = nullptr;
};
