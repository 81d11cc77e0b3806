// The share main window: the signed-in account's shares, the way to add one (a menu, then a
// folder picker), and the receiving end of the file managers' share entry. The main window
// makes it once and keeps it hidden; closing it only hides it. The private and public share
// windows run modally over it, one at a time.
#pragma once

#include <QPointer>
#include <QString>

#include <list>
#include <memory>
#include <optional>
#include <string>

#include "gui/link/share_record.h"
#include "gui/widgets/skin_window.h"

class CShareHandOverListener;
class CShareListUI;
class CVDuiSharePrivateWnd;
class CVDuiSharePublicWnd;
class ILanguages;
class IUIData;

class CVDuiShareMainWnd : public CSkinWindow {
  Q_OBJECT
 public:
  CVDuiShareMainWnd(IUIData* ui, ILanguages* languages, QWidget* parent = nullptr);
  ~CVDuiShareMainWnd() override;

  // Builds the window titled "VardelShareMainWnd", centred and hidden, and starts listening for
  // the share entry's hand-over (unless listen is false: a picture of the window). False when
  // the skin has no layout for it.
  bool CreateWnd(bool listen = true);
  // At the program's end: ends an open share window or box and deletes this one once control
  // is back in the event loop that runs it, after the method that runs them has returned.
  void DestroyWnd();
  // The tray's share command: shows the window (or brings it forward) and reloads the list.
  void ShowAndReload();
  // The account after a sign-in (an empty one too); nullopt after a sign-out, which also
  // signs out an open private or public share window.
  void SetSignedInAccount(const std::optional<std::string>& account);
  bool SignedIn() const { return signed_in_; }
  QString Account() const { return account_; }

  // The window messages, handled later on the GUI thread in the order they were posted.
  void PostShareFolder(int mode, const QString& path);  // WM_SHARE_FOLDER
  void PostReloadShares();                              // WM_RELOAD_SHARES
  void PostAddShare(const QString& path, int mode);     // WM_ADD_SHARE
  void PostUpdateShareFriends();                        // "Update_the_share_friends"
  void PostMenuMsg(const QString& item_name);           // "menu_msg"

  // Reads the account's shares again and shows them.
  void Reload();
  void AddShare(const QString& path, int mode);
  void ShowShareMenu(QPoint point);
  const std::list<ShareRecord>& Records() const { return records_; }
  CShareListUI* ShareList() const { return share_list_; }
  CShareHandOverListener* HandOver() const { return hand_over_.get(); }
  // The share window open over this one; null when none is.
  CVDuiSharePrivateWnd* PrivateWindow() const { return private_wnd_; }
  CVDuiSharePublicWnd* PublicWindow() const { return public_wnd_; }

 signals:
  // WM_SHARE_FOLDER (0, 0) to the main window: a hand-over came while nobody is signed in.
  void ShareFolderMessage();
  // A private or public share window is shown (for whoever drives the GUI from outside).
  void ShareWindowShown(QWidget* window);

 protected:
  QString GetSkinFile() const override { return QStringLiteral("share_mainWnd.xml"); }
  QString GetWindowClassName() const override { return QStringLiteral("DuiShareMainWnd_class"); }
  void InitWindow() override;
  void Notify(const QString& type, QWidget* control) override;
  QWidget* CreateControl(const QString& class_name, QWidget* parent) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void OnShareFolder(int mode, const QString& path);
  // A folder came while a box, the picker or a share window runs over this window: the one in
  // front comes forward and tells the user to finish there first.
  void RefuseWhileBusy();
  void OnReloadShares();
  // Reloads now, or once no box, picker or share window runs over this window any more.
  void ReloadWhenEnabled();
  void OnMenuMsg(const QString& item_name);
  void OpenShareFolder(QWidget* control);
  void ViewShare(QWidget* control);
  void DeleteShare(QWidget* control);
  void RunPrivateWindow(const ShareRecord& record);
  void RunPublicWindow(const QString& code, const ShareRecord& record);
  // Runs the window over this one, known as open while it runs.
  template <class Window>
  void RunShareWindow(Window& window, Window*& open);
  unsigned Box(const char* key, unsigned type);
  void ShowEmptyHint();

  // A box, the folder picker or a share window running inside one of our methods: the window
  // and what lies on that method's stack are deleted only after the outermost has returned.
  class ModalRun;
  int modal_runs_ = 0;
  bool destroy_pending_ = false;
  bool reload_pending_ = false;

  IUIData* ui_;
  ILanguages* languages_;
  bool signed_in_ = false;
  QString account_;
  std::list<ShareRecord> records_;
  CShareListUI* share_list_ = nullptr;
  CVDuiSharePrivateWnd* private_wnd_ = nullptr;
  CVDuiSharePublicWnd* public_wnd_ = nullptr;
  std::unique_ptr<CShareHandOverListener> hand_over_;
};
