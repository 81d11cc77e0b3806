/*
 * Fills a skin-built window with a message and button texts, fits it to the message and ends its
 * modal run with a result that depends on the box type. Create must succeed before exec. The
 * "windowinit" notice sets the size, and a resize places the buttons anew. Clicks, Enter on a
 * focused button and Escape meet in three small actions, which alone call done.
 */
#include "gui/widgets/dui_message_box.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QScreen>

#include <algorithm>

#include "gui/app/languages.h"
#include "gui/widgets/window_messages.h"

namespace {

// Distance of each button from the middle of the window when there are two.
constexpr int kButtonGap = 30;

void SetText(QWidget* control, const QString& text) {
  if (auto* label = qobject_cast<QLabel*>(control))
    label->setText(text);
  else if (auto* button = qobject_cast<QAbstractButton*>(control))
    button->setText(text);
}

}  // namespace

CDuiMessageBox::CDuiMessageBox(const QString& text, unsigned type, ILanguages* languages,
                               QWidget* parent)
    : CSkinWindow(parent), text_(text), type_(type), languages_(languages) {
  // The reference taken here is given back in the destructor; both test for null, so a box without
  // language tables is allowed.
  if (languages_ != nullptr) languages_->AddRef();
  setWindowTitle(QStringLiteral("mesagebox"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
}

CDuiMessageBox::~CDuiMessageBox() {
  if (languages_ != nullptr) languages_->Release();
}

void CDuiMessageBox::InitWindow() {
  SetText(FindControl("msgText"), text_);
  const bool yes_no = type_ == MB_YESNO;
  const auto text = [this](const char* key) {
    return languages_ != nullptr ? languages_->GetText("UI", key) : QString();
  };
  SetText(FindControl("ok"), text(yes_no ? "MSGBOX_BUTTON_YES" : "MSGBOX_BUTTON_OK"));
  SetText(FindControl("cancel"), text(yes_no ? "MSGBOX_BUTTON_NO" : "MSGBOX_BUTTON_CANCEL"));
  PlaceControls();
}

void CDuiMessageBox::Notify(const QString& type, QWidget* control) {
  if (type == QLatin1String("windowinit")) {
    GrowToText();
    return;
  }
  if (type != QLatin1String("click") || control == nullptr) return;
  const QString name = control->objectName();
  if (name == QLatin1String("closebtn"))
    CloseAction();
  else if (name == QLatin1String("ok"))
    OkAction();
  else if (name == QLatin1String("cancel"))
    CancelAction();
}

void CDuiMessageBox::GrowToText() {
  if (QWidget* message = FindControl("msgText")) {
    // The text's place as the layout gives it at the skin's size.
    if (QWidget* wrap = FindControl("lay_wrap"); wrap != nullptr && wrap->layout() != nullptr)
      wrap->layout()->activate();
    // With flags 0 the line breaks in the text count, so the width is that of the longest line and
    // the height that of all lines.
    const QSize text = QFontMetrics(message->font(), message).size(0, text_);
    // The longest line keeps the message boxes' margin from both edges of the window.
    const int dx = text.width() + 2 * kTextMargin - width();
    // A text 60 high in a control 40 high gives 60 - 40 + 20 = 40 more pixels of window height.
    const int dy = text.height() - message->height() + 20;
    resize(width() + std::max(dx, 0), height() + std::max(dy, 0));  // never smaller
  }
  // Centred over the owner, else on the screen.
  const QRect area = parentWidget() != nullptr ? parentWidget()->window()->frameGeometry()
                     : screen() != nullptr     ? screen()->availableGeometry()
                                               : QRect();
  // Runs after the resize, so the final size is what gets centred.
  if (!area.isEmpty()) move(area.center() - rect().center());
}

void CDuiMessageBox::resizeEvent(QResizeEvent* event) {
  CSkinWindow::resizeEvent(event);
  PlaceControls();
}

void CDuiMessageBox::PlaceControls() {
  const int width = this->width();
  const int height = this->height();
  if (QWidget* wrap = FindControl("lay_wrap")) wrap->setGeometry(0, 0, width, height);
  if (QWidget* buttons = FindControl("btn_layout"))
    buttons->setGeometry(0, height - buttons->height(), width, buttons->height());
  QWidget* ok = FindControl("ok");
  QWidget* cancel = FindControl("cancel");
  switch (type_) {
    case MB_OK:
      if (cancel != nullptr) cancel->hide();
      // In a window 300 wide, a button 80 wide goes to 150 - 40 = 110.
      if (ok != nullptr) ok->move((width >> 1) - (ok->width() >> 1), ok->y());
      break;
    case MB_OKCANCEL:
    case MB_YESNO:
    case MB_RETRYCANCEL:
      // With a window 300 and a button 80 wide, OK starts at 150 - 30 - 80 = 40 and the second
      // button at 180, which leaves 60 pixels between them.
      if (ok != nullptr) ok->move(width / 2 - kButtonGap - ok->width(), ok->y());
      if (cancel != nullptr) {
        cancel->move(width / 2 + kButtonGap, cancel->y());
        if (QWidget* blank = FindControl("right_blank_label")) {
          // right() is the last pixel inside the button, so adding 2 leaves one pixel free. A
          // button at 180 and 80 wide ends at 259; the blank then starts at 261 and is 300 - 1 -
          // 261 = 38 wide.
          const int left = cancel->geometry().right() + 2;
          blank->setGeometry(left, cancel->y(), width - 1 - left, cancel->height());
        }
      }
      break;
    default:
      break;  // where the skin put them
  }
}

void CDuiMessageBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Enter acts here only when one of the two buttons has the focus; otherwise the base class
    // gets the key.
    const QWidget* focus = focusWidget();
    const QString name = focus != nullptr ? focus->objectName() : QString();
    if (name == QLatin1String("ok")) {
      OkAction();
      return;
    }
    if (name == QLatin1String("cancel")) {
      CancelAction();
      return;
    }
  }
  CSkinWindow::keyPressEvent(event);
}

void CDuiMessageBox::reject() { CloseAction(); }

void CDuiMessageBox::OkAction() {
  switch (type_) {
    case MB_OK:
    case MB_OKCANCEL: done(IDOK); return;
    case MB_YESNO: done(IDYES); return;
    case MB_RETRYCANCEL: done(IDRETRY); return;
    default: done(0); return;
  }
}

// A Yes/No box has no cancel result: its second button and its close button both answer IDNO.
void CDuiMessageBox::CancelAction() { done(type_ == MB_YESNO ? IDNO : IDCANCEL); }

void CDuiMessageBox::CloseAction() { done(type_ == MB_YESNO ? IDNO : IDCANCEL); }

unsigned DuiMessageBox(QWidget* parent, const QString& text, unsigned type,
                       ILanguages* languages) {
  if (parent != nullptr) {
    parent->raise();
    parent->activateWindow();
  }
  CDuiMessageBox box(text, type, languages, parent);
  if (!box.Create()) return 0;
  return static_cast<unsigned>(box.exec());
}
