// The question of a phone that asks to log in to this PC with other credentials: names the
// asking device and its network, and lets the user allow or refuse. The answer goes to the
// owner's call-back before the dialog ends.
#pragma once

#include "gui/app/languages.h"
#include "gui/link/ui_data.h"
#include "gui/widgets/diy_dialog.h"

class CColorButton;
class CDiyStatic;

class CConnectDlg : public CDiyDialog, private ILanguageCallBack {
  Q_OBJECT
 public:
  static constexpr int kDialogId = 252;

  explicit CConnectDlg(ILanguages* languages, QWidget* parent = nullptr);
  ~CConnectDlg() override;

  // The owner's call-back (may be null) and the question, set before DoModal.
  void SetCallBack(IConnectDlgCallBack* callback) { callback_ = callback; }
  void SetRequest(const ConnectRequest& request) { request_ = request; }
  const ConnectRequest& Request() const { return request_; }
  // Runs the dialog: IDOK when the user allowed, IDCANCEL otherwise.
  int DoModal();

 protected:
  void OnMinimize() override {}
  void paintEvent(QPaintEvent* event) override;
  // Refuse, the close button, Escape and closing by the window manager all end here.
  void reject() override;

 private:
  static constexpr int kTitleId = 1103;
  static constexpr int kSenderId = 1104;
  static constexpr int kNetworkId = 1105;
  static constexpr int kOtherId = 1106;

  CDiyStatic* MakeText(int id, const QRect& units);
  CColorButton* MakeButton(int id, const QRect& units);
  void SetFonts();
  void LoadTexts();
  void Answer(bool accepted);
  void OnLanguageChanged() override;

  IConnectDlgCallBack* callback_ = nullptr;
  ConnectRequest request_;
  bool texts_loaded_ = false;
  CColorButton* ok_button_;
  CColorButton* cancel_button_;
  CDiyStatic* title_;
  CDiyStatic* sender_;
  CDiyStatic* network_;
  CDiyStatic* other_;
};
