/*
 * Shows the hotspot's state and runs its commands as requests on bridge_, each with a worker part
 * and a result part that updates the controls. UpdateState, OnStart and OnStop all return early
 * while busy_ is set, so one request runs at a time, and its result clears busy_. Start and Stop
 * share one place in the window, and one of them is shown according to the process-wide g_started.
 * Each path ends in SetStatus, which sets text and picture and lays them out together.
 */
#include "gui/windows/ap_dlg.h"

#include <QFontMetrics>
#include <QLabel>

#include <algorithm>
#include <atomic>

#include "gui/app/gui_platform.h"
#include "gui/app/languages.h"
#include "gui/app/vd_config.h"
#include "gui/app/vd_log.h"
#include "gui/widgets/color_button.h"
#include "gui/widgets/diy_message_box.h"
#include "gui/widgets/diy_static.h"
#include "gui/widgets/lang_font.h"
#include "gui/widgets/png_resources.h"
#include "gui/widgets/window_messages.h"

namespace {

constexpr int kBackgroundId = 295;
// Start, or Stop while the hotspot runs, is the window's one action: the accent face.
constexpr int kButtonImageId = 907;
constexpr int kButtonPressedImageId = 908;
constexpr QRgb kTextColor = 0xFF323232;

// Atomic because the worker parts of OnStart and OnStop write it while the GUI thread reads it.
std::atomic<bool> g_started{false};

}  // namespace

bool CApDlg::HostedNetworkStarted() { return g_started; }
void CApDlg::SetHostedNetworkStarted(bool on) { g_started = on; }

bool CApDlg::IsValidKey(const std::string& key) {
  // Counts bytes: 7 are refused, 8 pass. A letter outside ASCII is refused by the loop below, as
  // its UTF-8 bytes lie above 0x7E.
  if (key.size() < 8 || key.size() > 63) return false;
  for (unsigned char c : key)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

CApDlg::CApDlg(ILanguages* languages, CVDConfig* config, QWidget* parent)
    : CDiyDialog(languages, kDialogId, parent), config_(config), network_(GuiHostedNetwork()) {
  SetBackgroundImage(kBackgroundId);
  SetShowMinimize(false);
  SetTemplateSize(214, 122);
  setWindowTitle(LanguageText(languages, "UI", "DIALOG_TITLE"));

  start_ = MakeButton(kStartId, "AP_BUTTON_START");
  stop_ = MakeButton(kStopId, "AP_BUTTON_STOP");
  connect(start_, &QAbstractButton::clicked, this, &CApDlg::OnStart);
  connect(stop_, &QAbstractButton::clicked, this, &CApDlg::OnStop);

  title_ = new CDiyStatic(this);
  title_->setObjectName(QString::number(kTitleId));
  // Below the caption band, whatever the template's units come to.
  const QRect title = DialogUnitsToPixels(QRect(43, 18, 127, 17));
  // Only ever moves the title down. With a caption of 30 and a title at y 27 the shift is 30 + 6 -
  // 27 = 9; at y 40 it would be -4 and counts as 0.
  title_->setGeometry(title.translated(0, std::max(0, CaptionHeight() + 6 - title.y())));
  title_->SetFont(CreateLangFont("FONT_AP_TITLE", false, this, languages));
  title_->SetTextColor(kTextColor);
  title_->SetStringFormat(Qt::AlignCenter);
  title_->SetText(LanguageText(languages, "UI", "AP_STATIC_TITLE"));

  status_ = new CDiyStatic(this);
  status_->setObjectName(QString::number(kStatusId));
  status_->SetFont(CreateLangFont("FONT_AP_STARIC", false, this, languages));
  status_->SetTextColor(kTextColor);
  // A long status wraps.
  status_->SetStringFormat(Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap);

  picture_ = new QLabel(this);
  picture_->setObjectName(QString::number(kPictureId));

  setFixedSize(322, 198);
  UpdateState();
}

CApDlg::~CApDlg() = default;

CColorButton* CApDlg::MakeButton(int id, const char* key) {
  auto* button = new CColorButton(this);
  button->setObjectName(QString::number(id));
  button->SetKind(CColorButton::kImageButton);
  button->SetImages(kButtonImageId, kButtonImageId, kButtonPressedImageId, kButtonImageId);
  button->SetTextColor(kTextColor);
  button->SetFont(CreateLangFont("FONT_AP_BUTTON", false, this, Languages()));
  button->SetText(LanguageText(Languages(), "UI", key));
  // Both buttons get this same rectangle, so whoever shows one must hide the other.
  button->setGeometry(DialogUnitsToPixels(QRect(77, 52, 59, 19)));
  return button;
}

void CApDlg::showEvent(QShowEvent* event) {
  CDiyDialog::showEvent(event);
  // Picks up a start or stop made since the window was built. If the constructor's query is still
  // running, busy_ makes this call do nothing.
  UpdateState();
}

void CApDlg::SetBusy(bool busy) {
  busy_ = busy;
  // Enabling start_ again is left to the request's result, since it depends on the outcome.
  if (busy) start_->setEnabled(false);
}

void CApDlg::UpdateState() {
  if (busy_) return;
  if (HostedNetworkStarted()) {
    start_->hide();
    stop_->show();
    SetStatus("AP_STARTED", kReadyPicture);
    emit StateShown();
    return;
  }
  stop_->hide();
  start_->show();
  SetBusy(true);
  // The worker gets its own shared_ptr and not this, so the network object lives until the request
  // ends even when the window is destroyed first.
  std::shared_ptr<HostedNetwork> network = network_;
  bridge_.RunRequest([network] { return network->Ability(); },
                     [this](HotspotAbility ability) {
                       busy_ = false;
                       ShowAbility(ability);
                     });
}

void CApDlg::ShowAbility(HotspotAbility ability) {
  start_->setEnabled(ability == HotspotAbility::kReady);
  switch (ability) {
    case HotspotAbility::kReady: SetStatus("AP_OK", kReadyPicture); break;
    case HotspotAbility::kNoWifi: SetStatus("AP_NOWLAN", kNotPossiblePicture); break;
    // No network manager, or no device that can be an access point.
    default: SetStatus("AP_DEVICE_UNAVAILABLE", kNotPossiblePicture); break;
  }
  emit StateShown();
}

void CApDlg::OnStart() {
  if (busy_) return;
  // Read at each start, so a changed key counts from the next press. The worker gets a copy and
  // never touches config_.
  const std::string key =
      config_ != nullptr ? config_->GetHotspotKey() : CVDConfig::kDefaultHotspotKey;
  if (!IsValidKey(key)) {
    VDLOG_WARNING("the hotspot key is refused: WPA2 needs 8 to 63 characters");
    CDiyMessageBox::ShowKey(Languages(), "MSGBOX_AP_BADKEY", MB_OK);
    return;
  }
  SetBusy(true);
  std::shared_ptr<HostedNetwork> network = network_;
  bridge_.RunRequest(
      [network, key] {
        // The flag is the process's: it is right even when the window has gone meanwhile.
        const bool running = network->Start(key) && network->IsActive();
        // Set in the worker part and not in the result part below, which touches the window.
        SetHostedNetworkStarted(running);
        return running;
      },
      [this](bool running) {
        busy_ = false;
        if (running) {
          VDLOG_INFO("the hotspot runs");
          // start_ stays disabled while hidden; after a stop, ShowAbility decides whether it is
          // enabled.
          start_->hide();
          stop_->show();
          SetStatus("AP_STARTED", kReadyPicture);
        } else {
          VDLOG_WARNING("the hotspot could not be started");
          // A failed start leaves the button usable for another try, although the status says
          // unavailable.
          start_->setEnabled(true);
          SetStatus("AP_DEVICE_UNAVAILABLE", kNotPossiblePicture);
        }
        emit StateShown();
      });
}

void CApDlg::OnStop() {
  if (busy_) return;
  SetBusy(true);
  // SetBusy disables only start_, so the visible Stop button is disabled here.
  stop_->setEnabled(false);
  std::shared_ptr<HostedNetwork> network = network_;
  bridge_.RunRequest(
      [network] {
        network->Stop();
        SetHostedNetworkStarted(false);
        // Asked in the same request, after the stop, so that start_ comes back enabled only if the
        // hotspot can be started again.
        return network->Ability();
      },
      [this](HotspotAbility ability) {
        busy_ = false;
        // Enabled before it is hidden, or the next start would show a dead button.
        stop_->setEnabled(true);
        stop_->hide();
        start_->show();
        ShowAbility(ability);
      });
}

void CApDlg::SetStatus(const char* key, int picture) {
  status_key_ = QString::fromLatin1(key);
  picture_id_ = picture;
  status_->SetText(LanguageText(Languages(), "UI", key));
  const QImage image = LoadPngResource(picture, devicePixelRatioF());
  picture_->setPixmap(QPixmap::fromImage(image));
  picture_->resize(PictureSize(image));
  // Comes after the text and the picture are set, because it measures both.
  LayoutStatus();
  update();
}

// The picture and the text as one centred pair, 6 px apart, 15 px in from the edges at the
// least; a text wider than that wraps, and the pair moves up by the extra lines.
void CApDlg::LayoutStatus() {
  constexpr int kEdge = 15;
  constexpr int kGap = 6;
  const int w = width();
  const int h = height();
  const QFontMetrics metrics(status_->font());
  const int tw = metrics.horizontalAdvance(status_->Text());
  const int th = metrics.height();
  const int text_offset = picture_->width() + kGap;  // from the picture's left edge
  // The room for text: at width 322 with a picture 24 wide it is 322 - 30 - 30 = 262.
  const int a = w - 2 * kEdge - text_offset;
  if (tw > a) {
    // The line count is estimated from the one-line width. With a room of 262, a text of 600 gives
    // n 2 and r 76, so three lines and two extra; a text of 524 gives r 0, so two lines and one
    // extra.
    const int n = tw / a;
    const int r = tw % a;
    const int extra = th * (r == 0 ? n - 1 : n);
    picture_->move(kEdge, h - extra - 45);
    status_->setGeometry(kEdge + text_offset, (24 - th) / 2 + h - extra - 45, a,
                         (r != 0 ? n + 1 : n) * th + 1);
  } else {
    // A text of 100 beside a picture 24 wide starts the pair at (322 - 100 - 30) / 2 = 96. The (24
    // - th) / 2 below centres a line in a band of 24 px that starts at the picture's top.
    const int left = (w - tw - text_offset) / 2;
    picture_->move(left, h - 44);
    status_->setGeometry(left + text_offset, (24 - th) / 2 + h - 44, tw + 4, th + 4);
  }
  picture_->show();
  status_->show();
}
