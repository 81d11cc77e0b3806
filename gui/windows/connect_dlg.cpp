/*
 * Shows who is asking for access and hands the user's choice both to the owner's call-back and to
 * the caller of DoModal. The constructor places the controls, but their texts are filled from
 * request_ and the language table at the first paint, so the request has to be set before the
 * dialog runs. Allowing and refusing both pass through Answer and then done. A language change
 * renews the fonts at once and leaves the texts to the next paint.
 */
#include "gui/windows/connect_dlg.h"

#include <QIcon>
#include <QPixmap>

#include <string>

#include "common/local_text.h"
#include "gui/widgets/color_button.h"
#include "gui/widgets/diy_static.h"
#include "gui/widgets/lang_font.h"
#include "gui/widgets/png_resources.h"
#include "gui/widgets/window_messages.h"

namespace {

constexpr int kBackgroundId = 253;
constexpr int kButtonImageId = 384;
constexpr int kButtonPressedImageId = 385;
constexpr int kProgramIconId = 174;
constexpr QRgb kInfoColor = 0xFF0F92E5;
constexpr QRgb kOtherColor = 0xFF555555;
constexpr QRgb kButtonTextColor = 0xFF434343;  // secondary buttons: plain, text #434343
constexpr int kMainButtonImageId = 905;
constexpr int kMainButtonPressedImageId = 906;
constexpr QRgb kMainButtonTextColor = 0xFF323232;
// One line each, never wrapped: a long device or network name ends in "…" before the edge.
constexpr int kNearFormat = Qt::AlignLeft | Qt::AlignTop;
constexpr int kCentredFormat = Qt::AlignCenter;

// The request's texts are NUL-terminated fields in the local code set.
QString LocalText(const std::string& field) {
  // c_str() ends the copy at the first NUL, so the padding of a fixed-size field is dropped: "Tab"
  // followed by three NULs becomes "Tab".
  return QString::fromStdString(LocalToUtf8(std::string(field.c_str())));
}

}  // namespace

CConnectDlg::CConnectDlg(ILanguages* languages, QWidget* parent)
    : CDiyDialog(languages, kDialogId, parent) {
  setWindowFlag(Qt::WindowStaysOnTopHint);
  setWindowIcon(LoadPngIcon(kProgramIconId));
  SetBackgroundImage(kBackgroundId);
  SetShowMinimize(false);
  SetTemplateSize(235, 154);

  // MakeButton gives both buttons the plain face and text colour; the accent set on ok_button_
  // below replaces them, so it has to come later.
  ok_button_ = MakeButton(IDOK, QRect(33, 120, 61, 17));
  cancel_button_ = MakeButton(IDCANCEL, QRect(142, 120, 61, 17));
  // Allowing is the main action: the accent face; refusing stays plain.
  ok_button_->SetImages(kMainButtonImageId, kMainButtonImageId, kMainButtonPressedImageId,
                        kMainButtonImageId);
  ok_button_->SetTextColor(kMainButtonTextColor);
  title_ = MakeText(kTitleId, QRect(43, 30, 151, 16));
  sender_ = MakeText(kSenderId, QRect(41, 53, 175, 15));
  network_ = MakeText(kNetworkId, QRect(41, 71, 179, 15));
  other_ = MakeText(kOtherId, QRect(15, 91, 207, 18));
  title_->SetTextColor(kInfoColor);
  title_->SetStringFormat(kCentredFormat);
  sender_->SetTextColor(kInfoColor);
  sender_->SetStringFormat(kNearFormat);
  network_->SetTextColor(kInfoColor);
  network_->SetStringFormat(kNearFormat);
  sender_->SetElideMode(Qt::ElideRight);
  network_->SetElideMode(Qt::ElideRight);
  other_->SetTextColor(kOtherColor);
  other_->SetStringFormat(kCentredFormat);
  SetFonts();

  connect(ok_button_, &QAbstractButton::clicked, this, [this] {
    Answer(true);
    done(IDOK);
  });
  // Goes through reject() rather than done(), so that the button reports a refusal just as Escape
  // does.
  connect(cancel_button_, &QAbstractButton::clicked, this, &CConnectDlg::reject);
  if (languages != nullptr) languages->AddCallBack(this);
}

CConnectDlg::~CConnectDlg() {
  // Undoes the constructor's AddCallBack; otherwise the language table would keep a pointer to a
  // destroyed dialog.
  if (Languages() != nullptr) Languages()->RemoveCallBack(this);
}

CDiyStatic* CConnectDlg::MakeText(int id, const QRect& units) {
  auto* text = new CDiyStatic(this);
  text->setObjectName(QString::number(id));
  text->setGeometry(DialogUnitsToPixels(units));
  return text;
}

CColorButton* CConnectDlg::MakeButton(int id, const QRect& units) {
  auto* button = new CColorButton(this);
  button->setObjectName(QString::number(id));
  button->SetKind(CColorButton::kImageButton);
  button->SetImages(kButtonImageId, kButtonImageId, kButtonPressedImageId, kButtonImageId);
  button->SetTextColor(kButtonTextColor);
  button->setGeometry(DialogUnitsToPixels(units));
  return button;
}

void CConnectDlg::SetFonts() {
  title_->SetFont(CreateLangFont("FONT_CONNECT_TITLE", false, this, Languages()));
  const QFont info = CreateLangFont("FONT_CONNECT_INFO", false, this, Languages());
  sender_->SetFont(info);
  network_->SetFont(info);
  other_->SetFont(CreateLangFont("FONT_CONNECT_OTHER", false, this, Languages()));
  const QFont button = CreateLangFont("FONT_CONNECT_BUTTON", false, this, Languages());
  ok_button_->SetFont(button);
  cancel_button_->SetFont(button);
}

// Fills the controls from the language table and request_. Once the flag is set, a newly set
// request reaches the labels only after OnLanguageChanged has cleared it.
void CConnectDlg::LoadTexts() {
  texts_loaded_ = true;
  // Without a language table the captions are empty, but the device and network names still
  // appear.
  const auto text = [this](const char* key) {
    return Languages() != nullptr ? Languages()->GetText("UI", key) : QString();
  };
  title_->SetText(text("CONNECT_STATIC_TITLE"));
  sender_->SetText(text("CONNECT_STATIC_SENDER") + LocalText(request_.device_name));
  network_->SetText(text("CONNECT_STATIC_NET") + LocalText(request_.second_text));
  other_->SetText(text("CONNECT_STATIC_OTHER"));
  ok_button_->SetText(text("CONNECT_BUTTON_OK"));
  cancel_button_->SetText(text("CONNECT_BUTTON_CANCEL"));
}

void CConnectDlg::paintEvent(QPaintEvent* event) {
  // Loaded at the first paint, so that the request set after construction is shown.
  if (!texts_loaded_) LoadTexts();
  CDiyDialog::paintEvent(event);
}

// Clearing the flag makes the paint that update() asks for read the texts again, in the new
// language and with the same request.
void CConnectDlg::OnLanguageChanged() {
  SetFonts();
  texts_loaded_ = false;
  update();
}

// Runs before done(), while the dialog is still modal. The request's id goes back with the answer
// so that the owner can match the two; without a call-back, DoModal's result is all the caller
// gets.
void CConnectDlg::Answer(bool accepted) {
  if (callback_ == nullptr) return;
  callback_->OnConnectAnswer(ConnectAnswer{request_.request_id, accepted});
}

void CConnectDlg::reject() {
  Answer(false);
  done(IDCANCEL);
}

// Narrows what exec() returns to two values: any result but IDOK counts as a refusal.
int CConnectDlg::DoModal() { return exec() == IDOK ? IDOK : IDCANCEL; }
