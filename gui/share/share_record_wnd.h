// What the private and the public share window have alike: the record of the folder they
// show, the request object, whether someone is signed in, their boxes, the caption naming the
// folder, and how they end (to the owner's reload or to the folder shared again).
#pragma once

#include <QString>

#include <string>

#include "gui/link/share_record.h"
#include "gui/widgets/skin_window.h"

class ILanguages;
class IUIData;

class CShareRecordWnd : public CSkinWindow {
  Q_OBJECT
 public:
  ~CShareRecordWnd() override;

  // Builds the window with its title, modal over its owner; false when the skin has no layout.
  bool CreateWnd();
  void SetSignedIn(bool on) { signed_in_ = on; }
  const ShareRecord& Record() const { return record_; }
  // Closes as the close button does (Escape too).
  void reject() override;

 signals:
  // "Update_the_share_friends": closed by the user; the owner reloads its list.
  void UpdateTheShareFriends();
  // WM_ADD_SHARE: the share was given up to be shared again in mode (0 public).
  void AddShareMessage(const QString& path, int mode);

 protected:
  // The record is kept in mode (0 public, 1 private).
  CShareRecordWnd(const ShareRecord& record, uint16_t mode, QString title, IUIData* ui,
                  ILanguages* languages, QWidget* owner);

  // The share windows' style, the place over the owner and the caption naming the folder.
  void InitFrame();
  unsigned Box(const char* key, unsigned type);
  // True, after the box that says so, while nobody is signed in.
  bool LoginFirst();
  // Ends the window and hands its folder to the owner to be shared again in mode.
  void ShareAgainAs(int mode);

  ShareRecord record_;
  IUIData* ui_;
  ILanguages* languages_;
  QString folder_name_;

 private:
  QString title_;
  bool signed_in_ = true;
};

// The name a share window shows for a folder path given as UTF-8.
QString ShareFolderName(const std::string& utf8_path);
