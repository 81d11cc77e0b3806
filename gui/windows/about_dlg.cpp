/*
 * Builds the about box in its constructor, with child controls placed in dialog units and then
 * adjusted in pixels. The texts and the link address wait for the first paint, and a language
 * change only clears texts_loaded_, so the next paint of the dialog reads them again. The logo
 * needs no such flag, because its number is asked for at each of its paints.
 */
#include "gui/windows/about_dlg.h"

#include <QPainter>

#include "gui/app/vd_util.h"
#include "gui/widgets/diy_static.h"
#include "gui/widgets/lang_font.h"
#include "gui/widgets/link_button.h"
#include "gui/widgets/png_resources.h"
#include "gui/widgets/window_messages.h"

namespace {

constexpr int kProgramIconId = 174;
constexpr int kPictureImageId = 375;

// A picture drawn at the control's top left in its natural size.
class PictureControl : public QWidget {
 public:
  // Takes a function and not a number, so that a picture depending on the language is chosen anew
  // at each paint.
  PictureControl(QWidget* parent, std::function<int()> image) : QWidget(parent), image_(image) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QImage picture = LoadPngResource(image_(), devicePixelRatioF());
    painter.drawImage(QRect(QPoint(0, 0), PictureSize(picture)), picture);
  }

 private:
  std::function<int()> image_;
};

}  // namespace

CAboutDlg::CAboutDlg(ILanguages* languages, QWidget* parent)
    : CDiyDialog(languages, kDialogId, parent) {
  setWindowIcon(LoadPngIcon(kProgramIconId));
  SetBackgroundImage(kBackgroundId);
  SetShowMinimize(false);
  SetTemplateSize(299, 237);
  // Paired with the Release in the destructor; both are skipped when there is no languages object.
  if (languages != nullptr) languages->AddRef();

  const auto place = [this](QWidget* control, int id, const QRect& units) {
    control->setObjectName(QString::number(id));
    control->setGeometry(DialogUnitsToPixels(units));
  };
  about_text_ = new CDiyStatic(this);
  place(about_text_, kAboutTextId, QRect(7, 211, 285, 14));
  hidden_text_ = new CDiyStatic(this);
  place(hidden_text_, kHiddenTextId, QRect(15, 189, 89, 13));
  hidden_text_->hide();
  link_ = new CLinkButtonCtrl(this);
  place(link_, kLinkId, QRect(127, 152, 89, 14));
  logo_ = new PictureControl(this, [this] { return LogoShown(); });
  place(logo_, kLogoId, QRect(119, 63, 60, 75));
  picture_ = new PictureControl(this, [] { return kPictureImageId; });
  place(picture_, kPictureId, QRect(87, 147, 37, 20));

  const int one_line = Qt::AlignCenter | Qt::TextSingleLine;
  hidden_text_->SetFont(CreateLangFont("FONT_ABOUT_STATIC", false, this, languages));
  hidden_text_->SetTextColor(0xFF31B8E4);
  hidden_text_->SetStringFormat(one_line);
  about_text_->SetFont(CreateLangFont("FONT_ABOUT_STATIC1", false, this, languages));
  about_text_->SetTextColor(0xFF878787);
  // The about text of the language files is longer than the template's one line: it wraps
  // over two lines down to the window's bottom edge instead of being cut at both ends.
  about_text_->SetStringFormat(Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap);
  // Moves the top up by 8 px and the bottom down by 14, so the control grows by 22 px.
  about_text_->setGeometry(about_text_->geometry().adjusted(0, -8, 0, 14));
  link_->SetFont(CreateLangFont("FONT_ABOUT_STATIC", true, this, languages));
  link_->SetTextColor(0xFF0F92E5);
  link_->SetUnderline(true);
  link_->SetHandCursor(true);
  link_->SetStringFormat(Qt::AlignLeft | Qt::AlignTop);
  // Room for the longer link texts of the language files.
  link_->setGeometry(link_->geometry().adjusted(0, 0, 48, 0));
  // Reads link_address_ at the time of the click, so it opens the address LoadTexts stored last.
  connect(link_, &QAbstractButton::clicked, this, [this] {
    if (!link_address_.isEmpty()) CVDUtil::OpenUrl(link_address_.toStdString());
  });
  resize(447, 385);
}

CAboutDlg::~CAboutDlg() {
  if (Languages() != nullptr) Languages()->Release();
}

int CAboutDlg::LogoImageFor(int language) {
  if (language == 1) return 374;
  if (language == 2) return 373;
  return 372;
}

int CAboutDlg::LogoShown() const {
  // Without a languages object the number is 0, which gives picture 372.
  return LogoImageFor(Languages() != nullptr ? Languages()->GetLanguage() : 0);
}

void CAboutDlg::LoadTexts() {
  // Set before the reading: a language change reported while the texts are read clears it again,
  // and the next paint reloads.
  texts_loaded_ = true;
  ILanguages* languages = Languages();
  const auto text = [languages](const char* section, const char* key) {
    return languages != nullptr ? languages->GetText(section, key) : QString();
  };
  // Trimmed, so that an entry of blanks counts as no address and disables the link below.
  link_address_ = text("URL", "URL_HOMEPAGE").trimmed();
  link_->setText(text("UI", "ABOUT_STATIC_LINK2"));
  // Like the other links of the GUI: no address, nothing to open.
  link_->setEnabled(!link_address_.isEmpty());
  about_text_->SetText(text("UI", "ABOUT_STATIC_ABOUT2"));
}

void CAboutDlg::paintEvent(QPaintEvent* event) {
  // Comes before the base paints.
  if (!texts_loaded_) LoadTexts();
  CDiyDialog::paintEvent(event);
}

// Any result but IDOK, such as QDialog's 0 for a rejected dialog, comes back as IDCANCEL.
int CAboutDlg::DoModal() { return exec() == IDOK ? IDOK : IDCANCEL; }
