// The skinned message box of the dialog windows: a text and up to two buttons on the message
// box picture, run modally, answering with the result of the button pressed.
#pragma once

#include <QString>

#include <string_view>

#include "gui/widgets/diy_dialog.h"

class CColorButton;
class CDiyStatic;
class ILanguages;

class CDiyMessageBox : public CDiyDialog {
  Q_OBJECT
 public:
  static constexpr int kDialogId = 105;
  static constexpr int kYesButtonId = 1098;
  static constexpr int kNoButtonId = 1099;
  static constexpr int kTextId = 1101;

  // type: MB_OK, MB_OKCANCEL or MB_YESNO; any other type shows no button. A backslash followed
  // by n in the text (as the language files write it) breaks the line there.
  CDiyMessageBox(unsigned type, ILanguages* languages, const QString& text,
                 const QString& caption, QWidget* parent = nullptr);

  // Runs a box modally and returns its result: IDOK for OK and for Yes (the Yes button is the
  // OK control), IDCANCEL for Cancel, No and the close button.
  static int Show(unsigned type, ILanguages* languages, const QString& text,
                  const QString& caption);
  // The text of that key of section "MESSAGEBOX", under the dialog title.
  static int ShowKey(ILanguages* languages, std::string_view key, unsigned type);

  const QString& Text() const { return text_; }
  const QString& Caption() const { return caption_; }
  unsigned Type() const { return type_; }
  CDiyStatic* TextControl() const { return text_control_; }
  CColorButton* OkButton() const { return ok_button_; }
  CColorButton* CancelButton() const { return cancel_button_; }
  CColorButton* YesButton() const { return yes_button_; }
  CColorButton* NoButton() const { return no_button_; }

 protected:
  void OnMinimize() override {}
  // The close button and Escape end the box with IDCANCEL.
  void reject() override;
  // Enter presses the focused button, else the default one (OK or Yes).
  void keyPressEvent(QKeyEvent* event) override;

 private:
  CColorButton* MakeButton(int id, int result);
  void LayOut();

  QString text_;
  QString caption_;
  unsigned type_;
  CColorButton* yes_button_;
  CColorButton* cancel_button_;
  CColorButton* ok_button_;
  CColorButton* no_button_;
  CDiyStatic* text_control_;
};
