// The question of a phone that asks to log in to this PC with other credentials: names the
// asking device and its network, and lets the user allow or refuse. The answer goes to the
// owner's call-back before the dialog ends.
#pragma once

#include "gui/link/ui_data.h"
#include "gui/widgets/diy_dialog.h"

class CConnectDlg : public CDiyDialog {
  Q_OBJECT
 public:
  static constexpr int kDialogId = 252;

  explicit CConnectDlg(ILanguages* languages, QWidget* parent = nullptr);

  // The owner's call-back (may be null) and the question, set before DoModal.
  void SetCallBack(IConnectDlgCallBack* callback) { callback_ = callback; }
  void SetRequest(const ConnectRequest& request) { request_ = request; }
  const ConnectRequest& Request() const { return request_; }
  // Runs the dialog: IDOK when the user allowed, IDCANCEL otherwise.
  int DoModal();

 protected:
  void OnMinimize() override {}

 private:
  IConnectDlgCallBack* callback_ = nullptr;
  ConnectRequest request_;
};
