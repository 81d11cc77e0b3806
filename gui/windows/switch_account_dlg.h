// The question asked before the main window switches to another account: log the current user
// out? OK and Enter answer IDOK; Cancel, the close button and Escape answer IDCANCEL. The owner
// does the logout; the dialog changes nothing itself.
#pragma once

#include "gui/widgets/diy_dialog.h"
#include "gui/widgets/window_messages.h"

class CColorButton;
class CDiyStatic;
class ILanguages;

class CSwitchAccountDlg : public CDiyDialog {
  Q_OBJECT
 public:
  static constexpr int kDialogId = 264;
  static constexpr int kOkId = 1112;
  static constexpr int kCancelId = 1113;
  static constexpr int kPictureId = 1110;
  static constexpr int kQuestionId = 1111;

  // The texts are those of the language at the time the dialog is made.
  explicit CSwitchAccountDlg(ILanguages* languages, QWidget* parent = nullptr);
  ~CSwitchAccountDlg() override;

  int DoModal();

 protected:
  void OnMinimize() override {}
  void reject() override { done(IDCANCEL); }
  // Enter presses the button that has the focus, else OK, the default button.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  CColorButton* MakeButton(int id, const QRect& units, const char* key);
};
