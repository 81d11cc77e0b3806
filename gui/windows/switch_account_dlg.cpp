/*
 * Builds a small fixed-size question dialog and reduces its outcome to IDOK or IDCANCEL. The
 * constructor places a picture, the question and two buttons by dialog units. MakeButton ties each
 * button's click to done with that button's result, and keyPressEvent turns Enter into such a
 * click, so mouse and keyboard end the dialog by the same path.
 */
#include "gui/windows/switch_account_dlg.h"

#include <QKeyEvent>
#include <QLabel>

#include "gui/app/languages.h"
#include "gui/widgets/color_button.h"
#include "gui/widgets/diy_static.h"
#include "gui/widgets/lang_font.h"
#include "gui/widgets/png_resources.h"
#include "gui/widgets/window_messages.h"

namespace {

constexpr int kBackgroundId = 263;
constexpr int kButtonImageId = 334;
constexpr int kButtonPressedImageId = 335;
// OK, which Enter presses, is the question's main action: the accent face.
constexpr int kMainButtonImageId = 909;
constexpr int kMainButtonPressedImageId = 910;
constexpr int kPictureImageId = 266;
constexpr QRgb kButtonTextColor = 0xFF434343;
constexpr QRgb kMainButtonTextColor = 0xFF323232;
// One line, never wrapped.
constexpr int kQuestionFormat = Qt::AlignLeft | Qt::AlignVCenter;

}  // namespace

CSwitchAccountDlg::CSwitchAccountDlg(ILanguages* languages, QWidget* parent)
    : CDiyDialog(languages, kDialogId, parent) {
  setWindowFlag(Qt::WindowStaysOnTopHint);
  SetBackgroundImage(kBackgroundId);
  SetShowMinimize(false);
  SetTemplateSize(237, 120);
  setWindowTitle(LanguageText(languages, "UI", "DIALOG_TITLE"));

  MakeButton(kOkId, QRect(113, 99, 50, 15), "MSGBOX_BUTTON_OK");
  MakeButton(kCancelId, QRect(175, 99, 50, 15), "MSGBOX_BUTTON_CANCEL");

  auto* picture = new QLabel(this);
  picture->setObjectName(QString::number(kPictureId));
  const QImage image = LoadPngResource(kPictureImageId, devicePixelRatioF());
  picture->setPixmap(QPixmap::fromImage(image));
  // The units give only the place of the picture; its size comes from the image itself.
  picture->move(DialogUnitsToPixels(QRect(55, 50, 21, 19)).topLeft());
  picture->resize(PictureSize(image));

  auto* question = new CDiyStatic(this);
  question->setObjectName(QString::number(kQuestionId));
  question->setGeometry(DialogUnitsToPixels(QRect(80, 53, 128, 12)));
  question->SetFont(CreateLangFont("FONT_SWITCH_STATIC", false, this, languages));
  question->SetTextColor(0xFF000000);
  question->SetStringFormat(kQuestionFormat);
  question->SetText(LanguageText(languages, "MESSAGEBOX", "MSGBOX_LOGIOUTUSER"));
  // The question may be longer than the template's field: it may use the width to the edge.
  question->resize(width() - question->x() - 12, question->height());

  // These are pixels, unlike the rectangles above, which are dialog units and pass through
  // DialogUnitsToPixels.
  setFixedSize(355, 197);
}

CSwitchAccountDlg::~CSwitchAccountDlg() = default;

CColorButton* CSwitchAccountDlg::MakeButton(int id, const QRect& units, const char* key) {
  auto* button = new CColorButton(this);
  button->setObjectName(QString::number(id));
  button->SetKind(CColorButton::kImageButton);
  const bool main = id == kOkId;
  const int face = main ? kMainButtonImageId : kButtonImageId;
  // One face fills three of the four slots, so only the pressed picture looks different.
  button->SetImages(face, face, main ? kMainButtonPressedImageId : kButtonPressedImageId, face);
  button->SetTextColor(main ? kMainButtonTextColor : kButtonTextColor);
  button->SetFont(CreateLangFont("FONT_MESSAGEBOX_BUTTON", false, this, Languages()));
  button->SetText(LanguageText(Languages(), "UI", key));
  button->setGeometry(DialogUnitsToPixels(units));
  // Fixed when the button is made and captured by value: kOkId gives IDOK, another id gives
  // IDCANCEL.
  const int result = id == kOkId ? IDOK : IDCANCEL;
  connect(button, &QAbstractButton::clicked, this, [this, result] { done(result); });
  return button;
}

void CSwitchAccountDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
    CDiyDialog::keyPressEvent(event);
    return;
  }
  // The skinned buttons are no push buttons, so Qt's default-button handling passes them by.
  auto* button = qobject_cast<QAbstractButton*>(focusWidget());
  // With the focus on Cancel, Enter therefore answers IDCANCEL; with the focus on no button, or on
  // a disabled one, it goes to OK.
  if (button == nullptr || !button->isEnabled())
    button = findChild<QAbstractButton*>(QString::number(kOkId));
  // click() emits clicked as the mouse does, so the handler made in MakeButton calls done, and a
  // disabled button does nothing.
  if (button != nullptr) button->click();
}

// A result other than IDOK, such as QDialog's own 0 for rejected, counts as Cancel.
int CSwitchAccountDlg::DoModal() { return exec() == IDOK ? IDOK : IDCANCEL; }
