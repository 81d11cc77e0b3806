// The main window: for now only its frame (background, logo, caption buttons), shown at start,
// how it is shown by a second start, and how the program ends through it. Its pages, tray icon, login and timers
// come with the main window's own work.
#pragma once

#include <mutex>

#include "gui/widgets/diy_dialog.h"

class CSettingDlg : public CDiyDialog {
  Q_OBJECT
 public:
  static constexpr int kDialogId = 129;
  static constexpr int kBackgroundImageId = 337;

  explicit CSettingDlg(ILanguages* languages, QWidget* parent = nullptr);
  ~CSettingDlg() override;

  // WM_ACTIVATE_MAIN: a second start shows the window and brings it to the front.
  void OnActivateMain();
  // WM_CLOSE_BUTTON. Without a tray icon to live on yet, the close button ends the program.
  void OnCloseButton();
  // End of the program: hide, set the exit flag, end the dialog with IDCANCEL.
  void OnExit();
  // End of the session: hide and set the exit flag; the service is left running. The caller
  // ends the dialog.
  void OnQueryEndSession();
  void EndDialog(int result) { done(result); }
  bool ExitFlag();

 protected:
  // Enter and Escape do nothing.
  void accept() override {}
  void reject() override {}

 private:
  std::mutex exit_lock_;
  bool exit_flag_ = false;
};
