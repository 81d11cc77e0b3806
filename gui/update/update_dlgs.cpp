/*
 * Shows two modal windows, a notice that offers a new version and a box with the release text. The
 * notice fills its texts at its first paint instead of in its constructor, so the version can be
 * set between construction and DoModal. A language change clears the same flag, and the next paint
 * writes the texts again. Either button passes through OnButton, which stores the check box before
 * it ends the dialog. The second window reads its texts once, while it is built.
 */
#include "gui/update/update_dlgs.h"

#include <QPlainTextEdit>

#include "gui/app/gui_platform.h"
#include "gui/widgets/color_button.h"
#include "gui/widgets/diy_static.h"
#include "gui/widgets/lang_font.h"
#include "gui/widgets/png_resources.h"
#include "gui/widgets/window_messages.h"
#include "gui/windows/html_dlg.h"

namespace {

constexpr int kNoticeBackgroundId = 234;
constexpr int kNoticeButtonId = 219;
constexpr int kNoticeButtonPressedId = 220;
constexpr int kMainButtonId = 901;
constexpr int kMainButtonPressedId = 902;
constexpr QRgb kMainButtonText = 0xFF323232;
constexpr QRgb kPlainButtonText = 0xFF434343;
constexpr int kUpdatedBackgroundId = 272;
constexpr int kUpdatedButtonId = 334;
constexpr int kUpdatedButtonPressedId = 335;
constexpr int kProgramIconId = 174;
// In pixels, unlike the places of the buttons and texts, which pass through DialogUnitsToPixels.
constexpr QSize kNoticeBannerSize(452, 111);

// Without a languages object each text is empty, so callers can pass a null pointer on without a
// check of their own.
QString UiText(ILanguages* languages, const char* section, const char* key) {
  return languages != nullptr ? languages->GetText(section, key) : QString();
}

}  // namespace

// The order matters: SetFonts uses the text and all three buttons, so they are created first, and
// the language callback is registered after them, so that OnLanguageChanged finds valid pointers.
CUpdateNoticeDlg::CUpdateNoticeDlg(ILanguages* languages, const std::string& banner_host,
                                   QWidget* parent)
    : CDiyDialog(languages, kDialogId, parent), banner_host_(banner_host) {
  setWindowIcon(LoadPngIcon(kProgramIconId));
  SetBackgroundImage(kNoticeBackgroundId);
  SetTemplateSize(362, 185);

  text_ = new CDiyStatic(this);
  text_->setObjectName(QString::number(kTextId));
  // Clear of the window's edges; a question too long for one line takes a second one.
  text_->setGeometry(DialogUnitsToPixels(QRect(0, 105, 361, 16)).adjusted(20, -4, -20, 8));
  text_->SetStringFormat(Qt::AlignCenter | Qt::TextWordWrap);
  text_->SetTextColor(0xFF000000);

  // The object name is the control id in decimal, such as "1046" for the update button.
  const auto make_button = [this](int id, const QRect& units) {
    auto* button = new CColorButton(this);
    button->setObjectName(QString::number(id));
    button->setGeometry(DialogUnitsToPixels(units));
    button->SetTextColor(0xFF000000);
    return button;
  };
  update_button_ = make_button(kUpdateId, QRect(212, 159, 53, 16));
  cancel_button_ = make_button(kCancelId, QRect(282, 159, 53, 16));
  for (CColorButton* button : {update_button_, cancel_button_}) {
    // A few pixels wider than the template, so that "Update now" fits the button's font.
    button->setGeometry(button->geometry().adjusted(-4, 0, 4, 0));
    button->SetKind(CColorButton::kImageButton);
    // The order is normal, hover, pressed, disabled. Hover and disabled reuse the normal picture,
    // so only a press changes the face.
    button->SetImages(kNoticeButtonId, kNoticeButtonId, kNoticeButtonPressedId, kNoticeButtonId);
    button->SetTextColor(kPlainButtonText);
  }
  // Updating is the main action: the accent face; "later" stays plain.
  update_button_->SetImages(kMainButtonId, kMainButtonId, kMainButtonPressedId, kMainButtonId);
  update_button_->SetTextColor(kMainButtonText);
  never_show_ = make_button(kNeverShowId, QRect(148, 134, 192, 10));
  // The kind has to be set before SetTexts runs, because CColorButton::SetText adds the leading
  // blank according to the kind it has at that moment.
  never_show_->SetKind(CColorButton::kDrawnCheckBox);
  SetFonts();

  connect(update_button_, &QAbstractButton::clicked, this, [this] { OnButton(IDOK); });
  connect(cancel_button_, &QAbstractButton::clicked, this, [this] { OnButton(IDCANCEL); });
  if (languages != nullptr) {
    // This reference and the callback are both given back in the destructor; keep the two places
    // in step.
    languages->AddRef();
    languages->AddCallBack(this);
  }
  CreateBanner();
}

// The callback is removed while the dialog still holds its reference, and before the object goes,
// so that no language change can call a destroyed dialog.
CUpdateNoticeDlg::~CUpdateNoticeDlg() {
  if (Languages() != nullptr) {
    Languages()->RemoveCallBack(this);
    Languages()->Release();
  }
}

// Must run before SetTexts whenever the fonts change, since the button widths are measured there
// in the current font.
void CUpdateNoticeDlg::SetFonts() {
  text_->SetFont(CreateLangFont("FONT_UPDATE_STATIC", false, this, Languages()));
  const QFont button = CreateLangFont("FONT_SETTING_BUTTON", false, this, Languages());
  for (CColorButton* control : {update_button_, cancel_button_, never_show_})
    control->SetFont(button);
}

// A second call does nothing. The banner starts just below the caption, and its language is set
// before the page is opened; without a languages object the language is 0.
void CUpdateNoticeDlg::CreateBanner() {
  if (banner_ != nullptr) return;
  banner_ = new CHtmlDlg(banner_host_, this);
  banner_->SetLanguage(Languages() != nullptr ? Languages()->GetLanguage() : 0);
  banner_->setGeometry(QRect(QPoint(0, CaptionHeight()), kNoticeBannerSize));
  banner_->NavigateBanner();
  banner_->show();
}

// Puts the version between the head and tail texts, then fits the two buttons. The flag is set
// first, so the repaint requested at the end does not come back here.
void CUpdateNoticeDlg::SetTexts() {
  texts_set_ = true;
  ILanguages* languages = Languages();
  text_->SetText(UiText(languages, "UI", "UPDATE_STATIC_UPDATENOTICE_HEAD") + new_version_ +
                 UiText(languages, "UI", "UPDATE_STATIC_UPDATENOTICE_TAIL"));
  update_button_->SetText(UiText(languages, "UI", "UPDATE_BUTTON_UPDATE"));
  cancel_button_->SetText(UiText(languages, "UI", "UPDATE_BUTTON_CANCEL"));
  never_show_->SetText(UiText(languages, "UI", "UPDATE_STATIC_NEVERSHOW"));
  // Each button as wide as its text needs, never narrower than its place: "later" keeps its
  // right edge, the update button its gap to it.
  const QRect update_place = DialogUnitsToPixels(QRect(212, 159, 53, 16)).adjusted(-4, 0, 4, 0);
  const QRect cancel_place = DialogUnitsToPixels(QRect(282, 159, 53, 16)).adjusted(-4, 0, 4, 0);
  const int cancel_width = cancel_button_->FitWidth(cancel_place.width());
  cancel_button_->setGeometry(cancel_place.right() + 1 - cancel_width, cancel_place.y(),
                              cancel_width, cancel_place.height());
  const int update_width = update_button_->FitWidth(update_place.width());
  // QRect::right() is x + width - 1, hence the + 1. With places at x 310 and 420, each 90 wide,
  // the gap is 420 - 400 = 20. If "later" needs 110, it moves to 510 - 110 = 400, and the update
  // button, still 90 wide, to 400 - 20 - 90 = 290.
  const int gap = cancel_place.x() - (update_place.right() + 1);
  update_button_->setGeometry(cancel_button_->x() - gap - update_width, update_place.y(),
                              update_width, update_place.height());
  setWindowTitle(UiText(languages, "UI", "DIALOG_TITLE"));
  update();
}

// SetNewVersion clears the flag but asks for no repaint, so a version set while the window is
// visible appears at the next paint.
void CUpdateNoticeDlg::paintEvent(QPaintEvent* event) {
  CDiyDialog::paintEvent(event);
  if (!texts_set_) SetTexts();
}

// An unchecked box writes 0, so each answer replaces the stored value. If the registry does not
// open, the choice is lost but the dialog still closes. It calls done() directly because accept()
// and reject() are overridden to do nothing.
void CUpdateNoticeDlg::OnButton(int result) {
  // Both buttons store the box: cancel with the box checked also turns the notice off.
  std::shared_ptr<Registry> registry = GuiRegistry();
  if (registry->Open()) registry->WriteDword("UpdateNotice", never_show_->isChecked() ? 1 : 0);
  done(result);
}

// Fonts change at once and the texts follow in the paint requested at the end. The banner gets its
// new language before it navigates again.
void CUpdateNoticeDlg::OnLanguageChanged() {
  texts_set_ = false;
  SetFonts();
  if (banner_ != nullptr) {
    banner_->SetLanguage(Languages() != nullptr ? Languages()->GetLanguage() : 0);
    banner_->NavigateBanner();
  }
  update();
}

// Any result of exec() other than IDOK counts as cancel.
int CUpdateNoticeDlg::DoModal() { return exec() == IDOK ? IDOK : IDCANCEL; }

// No language callback is registered, so an open window keeps the language it was built with.
CUpdateDlg::CUpdateDlg(ILanguages* languages, QWidget* parent)
    : CDiyDialog(languages, kDialogId, parent) {
  setWindowIcon(LoadPngIcon(kProgramIconId));
  SetBackgroundImage(kUpdatedBackgroundId);
  SetShowMinimize(false);
  SetTemplateSize(237, 176);

  const auto make_text = [this](int id, const QRect& units) {
    auto* text = new CDiyStatic(this);
    text->setObjectName(QString::number(id));
    text->setGeometry(DialogUnitsToPixels(units));
    return text;
  };
  heading_ = make_text(kHeadingId, QRect(12, 25, 213, 16));
  note1_ = make_text(1117, QRect(11, 147, 183, 10));
  note2_ = make_text(1118, QRect(0, 159, 183, 10));
  note1_->hide();
  note2_->hide();
  ok_button_ = new CColorButton(this);
  ok_button_->setObjectName(QString::number(kOkId));
  ok_button_->setGeometry(DialogUnitsToPixels(QRect(176, 153, 49, 16)));
  release_text_ = new QPlainTextEdit(this);
  release_text_->setObjectName(QString::number(kReleaseTextId));
  release_text_->setGeometry(DialogUnitsToPixels(QRect(18, 54, 200, 88)));
  release_text_->setReadOnly(true);
  release_text_->setFrameShape(QFrame::NoFrame);
  release_text_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  release_text_->setStyleSheet("QPlainTextEdit { background: #FFFFFF; color: #505050; }");

  const QFont first = CreateLangFont("FONT_UPDATE_STATIC", false, this, languages);
  const QFont second = CreateLangFont("FONT_UPDATE_STATIC1", false, this, languages);
  ok_button_->SetText(UiText(languages, "UI", "MSGBOX_BUTTON_OK"));
  ok_button_->SetFont(CreateLangFont("FONT_UPDATE_BUTTON", false, this, languages));
  ok_button_->SetTextColor(0xFF434343);
  ok_button_->SetKind(CColorButton::kImageButton);
  ok_button_->SetImages(kUpdatedButtonId, kUpdatedButtonId, kUpdatedButtonPressedId,
                        kUpdatedButtonId);
  for (CDiyStatic* note : {note1_, note2_}) {
    note->SetFont(second);
    note->SetTextColor(0xFF888888);
  }
  heading_->SetFont(first);
  heading_->SetTextColor(0xFF514F50);
  heading_->SetStringFormat(Qt::AlignCenter);
  release_text_->setFont(first);

  heading_->SetText(UiText(languages, "UI", "UPDATE_STATIC1"));
  note1_->SetText(UiText(languages, "UI", "UPDATE_STATIC3"));
  note2_->SetText(UiText(languages, "UI", "UPDATE_STATIC4"));
  // The language file writes line breaks as a backslash and an n.
  QString release = UiText(languages, "MESSAGEBOX", "MSGBOX_STATUS_UPDATEINFO");
  // The search text is two characters, a backslash and an n: the four characters a, \, n, b become
  // two lines, "a" and "b". This has to happen before the text goes into the control.
  release.replace("\\n", "\n");
  release_text_->setPlainText(release);
  connect(ok_button_, &QAbstractButton::clicked, this, [this] { done(IDOK); });
}

QString CUpdateDlg::ReleaseText() const { return release_text_->toPlainText(); }
