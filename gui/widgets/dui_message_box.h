// The message box of the skin-based windows, built from the skin's "MessageBox.xml": the text,
// a close button and one or two buttons whose places follow the window's width.
#pragma once

#include <QString>

#include "gui/widgets/skin_window.h"

class ILanguages;

class CDuiMessageBox : public CSkinWindow {
  Q_OBJECT
 public:
  // type: MB_OK, MB_OKCANCEL, MB_YESNO or MB_RETRYCANCEL. The button texts come from the
  // language tables (none: empty texts).
  CDuiMessageBox(const QString& text, unsigned type, ILanguages* languages,
                 QWidget* parent = nullptr);
  ~CDuiMessageBox() override;

  unsigned Type() const { return type_; }

  // The least room between the text and the window's left and right edges: the box grows
  // for a longer line.
  static constexpr int kTextMargin = 24;

 protected:
  QString GetSkinFile() const override { return QStringLiteral("MessageBox.xml"); }
  QString GetWindowClassName() const override { return QStringLiteral("MessageBox"); }
  void InitWindow() override;
  void Notify(const QString& type, QWidget* control) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // Escape ends the box as its close button does.
  void reject() override;

 private:
  void GrowToText();
  void PlaceControls();
  void OkAction();
  void CancelAction();
  void CloseAction();

  QString text_;
  unsigned type_;
  ILanguages* languages_;
};

// Shows a message box over parent (which comes to the front first) and returns the result:
// OK IDOK, Yes IDYES, Retry IDRETRY, Cancel IDCANCEL, No IDNO. 0 when the skin has no message
// box, which then isn't shown.
unsigned DuiMessageBox(QWidget* parent, const QString& text, unsigned type,
                       ILanguages* languages);
