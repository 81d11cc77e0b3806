// The private share window: the friends of one privately shared folder. Adding friends,
// removing one and turning the share public go to the service at once; the window's record
// follows the service's answers. A new private share exists on the service only once its
// first friends were added.
#pragma once

#include <QString>

#include "gui/link/share_record.h"
#include "gui/widgets/skin_window.h"

class CEditUIEx;
class CShareListUI;
class ILanguages;
class IUIData;
class QLabel;

class CVDuiSharePrivateWnd : public CSkinWindow {
  Q_OBJECT
 public:
  CVDuiSharePrivateWnd(const ShareRecord& record, IUIData* ui, ILanguages* languages,
                       QWidget* owner);
  ~CVDuiSharePrivateWnd() override;

  // Builds the window titled "vardelSharePrivateWnd"; false when the skin has no layout.
  bool CreateWnd();
  void SetSignedIn(bool on) { signed_in_ = on; }
  // A reload changes nothing here.
  void PostReloadShares() {}

  const ShareRecord& Record() const { return record_; }
  int FriendCount() const { return friend_count_; }
  void AddShareFriends(const QString& text);
  void DeleteShareFriend(const QString& account);
  void ConvertShareToPublic();
  // Closes as the close button does (Escape too).
  void reject() override;

 signals:
  // "Update_the_share_friends": closed by the user; the owner reloads its list.
  void UpdateTheShareFriends();
  // WM_ADD_SHARE: the share was given up to be shared again in mode (0 public).
  void AddShareMessage(const QString& path, int mode);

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
  unsigned Box(const char* key, unsigned type);
  bool LoginFirst();

  ShareRecord record_;
  IUIData* ui_;
  ILanguages* languages_;
  bool signed_in_ = true;
  int friend_count_ = 0;
  QString folder_name_;
  CEditUIEx* edit_ = nullptr;
  QLabel* count_label_ = nullptr;
  QLabel* tip_label_ = nullptr;
  CShareListUI* friend_list_ = nullptr;
};

// The name a share window shows for a folder path given as UTF-8.
QString ShareFolderName(const std::string& utf8_path);
