#include "gui/widgets/diy_message_box.h"

#include <QFontMetrics>
#include <QKeyEvent>

#include <algorithm>

#include "gui/app/languages.h"
#include "gui/widgets/color_button.h"
#include "gui/widgets/diy_static.h"
#include "gui/widgets/lang_font.h"
#include "gui/widgets/window_messages.h"

namespace {

constexpr int kBackgroundId = 263;
constexpr int kButtonY = 160;
constexpr int kLeftButtonX = 67;
constexpr int kRightButtonX = 200;
// Long lines wrap at word boundaries inside the text control; a line break starts a new line.
constexpr int kTextFormat = Qt::AlignCenter | Qt::TextWordWrap;

QString LangText(const ILanguages* languages, std::string_view section, std::string_view key) {
  return languages != nullptr ? languages->GetText(section, key) : QString();
}

}  // namespace

CDiyMessageBox::CDiyMessageBox(unsigned type, ILanguages* languages, const QString& text,
                               const QString& caption, QWidget* parent)
    : CDiyDialog(languages, kDialogId, parent),
      text_(QString(text).replace(QLatin1String("\\n"), QLatin1String("\n"))),
      caption_(caption),
      type_(type),
      yes_button_(MakeButton(kYesButtonId, IDYES)),
      cancel_button_(MakeButton(IDCANCEL, IDCANCEL)),
      ok_button_(MakeButton(IDOK, IDOK)),
      no_button_(MakeButton(kNoButtonId, IDNO)),
      text_control_(new CDiyStatic(this)) {
  // OK and Yes are the main action: the accent face; Cancel and No stay plain.
  ok_button_->SetImages(903, 903, 904, 0);
  ok_button_->SetTextColor(0xFF323232);
  text_control_->setObjectName(QString::number(kTextId));
  SetBackgroundImage(kBackgroundId);
  SetShowMinimize(false);
  SetTemplateSize(203, 113);
  setWindowTitle(caption_);
  LayOut();
  // The default button has the focus at the start, so that Enter and Space both press it.
  if (!ok_button_->isHidden()) ok_button_->setFocus();
}

CColorButton* CDiyMessageBox::MakeButton(int id, int result) {
  auto* button = new CColorButton(this);
  button->setObjectName(QString::number(id));
  button->SetKind(CColorButton::kImageButton);
  button->SetImages(260, 260, 259, 0);
  button->SetTextColor(0xFF434343);
  button->resize(73, 25);
  button->hide();
  connect(button, &QAbstractButton::clicked, this, [this, result] { done(result); });
  return button;
}

void CDiyMessageBox::LayOut() {
  const QFont font = CreateLangFont("FONT_MESSAGEBOX_BUTTON", false, this, Languages());

  // As many lines of (line height + 1) pixels as the text needs at the control's width,
  // centred vertically on the body above the buttons.
  text_control_->SetText(text_);
  text_control_->SetFont(font);
  text_control_->SetTextColor(0xFF000000);
  text_control_->SetStringFormat(kTextFormat);
  const int width = DialogUnitsToPixels(QRect(12, 33, 177, 49)).width();
  const QFontMetrics metrics(text_control_->font(), text_control_);
  const int line = metrics.height();
  const QRect bound = metrics.boundingRect(QRect(0, 0, width, 1 << 20), kTextFormat, text_);
  const int lines = std::max(1, (bound.height() + line / 2) / line);
  const int height = lines * (line + 1);
  text_control_->setGeometry(27, (193 - height) / 2, width, height);
  text_control_->show();

  const auto place = [&](CColorButton* button, const char* key, int x) {
    button->SetFont(font);
    button->SetText(LangText(Languages(), "UI", key));
    button->move(x, kButtonY);
    button->show();
  };
  switch (type_) {
    case MB_OK:
      place(ok_button_, "MSGBOX_BUTTON_OK", (this->width() - ok_button_->width()) / 2);
      break;
    case MB_OKCANCEL:
      place(ok_button_, "MSGBOX_BUTTON_OK", kLeftButtonX);
      place(cancel_button_, "MSGBOX_BUTTON_CANCEL", kRightButtonX);
      break;
    case MB_YESNO:
      place(ok_button_, "MSGBOX_BUTTON_YES", kLeftButtonX);
      place(cancel_button_, "MSGBOX_BUTTON_NO", kRightButtonX);
      break;
    default:
      break;  // no button: only the close button ends the box
  }
}

void CDiyMessageBox::reject() { done(IDCANCEL); }

void CDiyMessageBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
    CDiyDialog::keyPressEvent(event);
    return;
  }
  // The skinned buttons are no push buttons, so Qt's default-button handling passes them by.
  auto* button = qobject_cast<CColorButton*>(focusWidget());
  if (button == nullptr || !button->isVisible() || !button->isEnabled()) button = ok_button_;
  // A box without buttons ends only by its close button or Escape.
  if (button->isVisible() && button->isEnabled()) button->click();
}

int CDiyMessageBox::Show(unsigned type, ILanguages* languages, const QString& text,
                         const QString& caption) {
  CDiyMessageBox box(type, languages, text, caption);
  return box.exec();
}

int CDiyMessageBox::ShowKey(ILanguages* languages, std::string_view key, unsigned type) {
  return Show(type, languages, LangText(languages, "MESSAGEBOX", key),
              LangText(languages, "UI", "DIALOG_TITLE"));
}
