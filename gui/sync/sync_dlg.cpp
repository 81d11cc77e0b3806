/*
 * Lets the user set up and switch folder sync between two PCs, keeping role, folder and on/off
 * state in the configuration. Switching on passes a row of checks, hands the parameters to
 * CSyncLogic and only then starts it; while it runs, role and folder are locked. Boxes and file
 * dialogs run event loops of their own, so clicks and queued calls can arrive in the middle of a
 * method. Flags and a count of open boxes keep such calls from overlapping. The sync worker's
 * duplicate IP warning is shown on the GUI thread, and the worker waits for its callback.
 */
#include "gui/sync/sync_dlg.h"

#include <QFileDialog>
#include <QPointer>

#include <utility>

#include "common/local_text.h"
#include "gui/app/folders.h"
#include "gui/app/languages.h"
#include "gui/app/vd_config.h"
#include "gui/app/vd_util.h"
#include "gui/link/ui_data.h"
#include "gui/sync/sync_logic.h"
#include "gui/widgets/diy_message_box.h"
#include "gui/widgets/lang_font.h"
#include "gui/widgets/window_messages.h"
#include "gui/widgets/z_controls.h"

using z::CZButton;
using z::CZRadioButton;
using z::CZStatic;
using z::CZToggleButton;

namespace {

constexpr unsigned kTypeOk = 0;
constexpr unsigned kTypeYesNo = 4;
constexpr QRgb kTextColor = 0xff434343;  // RGB(67, 67, 67)
constexpr QRgb kNoteColor = 0xff0093f0;  // RGB(0, 147, 240)

// One switch operation at a time in the whole program.
std::mutex switch_lock;
// A flag is needed beside the mutex: a second click can arrive on the same thread through a box's
// event loop, and locking a std::mutex again there would be undefined. The mutex is therefore held
// only while the flag is read or changed.
bool switch_running = false;

// Paths inside the GUI are narrow text in the local code set.
std::string Local(const QString& text) { return Utf8ToLocal(text.toStdString()); }

}  // namespace

CSyncDlg::CSyncDlg(ILanguages* languages, IUIData* ui_data, CVDConfig* config, QWidget* parent)
    : QWidget(parent), languages_(languages), ui_data_(ui_data), config_(config) {
  setObjectName(QStringLiteral("sync_page"));
  if (languages_ != nullptr) languages_->AddRef();
  if (ui_data_ != nullptr) ui_data_->AddRef();
  auto make_static = [this](const char* name, int x, int y, int w, int h, QRgb color) {
    auto* label = new CZStatic(this);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(x, y, w, h);
    label->SetTextColor(color);
    return label;
  };
  heading_ = make_static("1160", 20, 4, 300, 22, kTextColor);
  toggle_ = new CZToggleButton(this);
  toggle_->setObjectName(QStringLiteral("1074"));
  toggle_->SetImages(394, 393);
  toggle_->setGeometry(20, 32, 36, 18);
  status_ = make_static("1166", 66, 30, 250, 22, kTextColor);
  device_label_ = make_static("1161", 20, 60, 140, 22, kTextColor);
  primary_ = new CZRadioButton(this);
  primary_->setObjectName(QStringLiteral("1157"));
  primary_->setGeometry(165, 60, 120, 22);
  secondary_ = new CZRadioButton(this);
  secondary_->setObjectName(QStringLiteral("1158"));
  secondary_->setGeometry(290, 60, 130, 22);
  for (CZRadioButton* radio : {primary_, secondary_}) {
    radio->SetImages(395, 396);
    radio->SetTextColor(kTextColor);
    // Buttons of one parent with this property exclude each other, so checking one role unchecks
    // the other.
    radio->setAutoExclusive(true);
  }
  note_ = make_static("1159", 20, 86, 450, 22, kNoteColor);
  path_label_ = make_static("1162", 20, 116, 90, 22, kTextColor);
  path_edit_ = new QLineEdit(this);
  path_edit_->setObjectName(QStringLiteral("1101"));
  path_edit_->setReadOnly(true);
  path_edit_->setGeometry(110, 116, 270, 22);
  path_edit_->setStyleSheet(QStringLiteral("QLineEdit { color: black; background: white; }"));
  select_ = new CZButton(this);
  select_->setObjectName(QStringLiteral("1155"));
  select_->setGeometry(390, 114, 73, 25);
  output_ = new CZButton(this);
  output_->setObjectName(QStringLiteral("1135"));
  output_->setGeometry(390, 28, 73, 25);
  for (CZButton* button : {select_, output_}) button->SetImages(398, 397, 398, 398);
  resize(474, 145);

  // The three hooks get working defaults here; SetHooks can replace them one by one.
  hooks_.message_box = [this](std::string_view key, unsigned type) {
    return CDiyMessageBox::ShowKey(languages_, key, type);
  };
  hooks_.pick_folder = [this] {
    return QFileDialog::getExistingDirectory(
        this, languages_ ? languages_->GetText("OTHER", "OTHER_SELECTFLODER") : QString());
  };
  hooks_.pick_csv = [] {
    QFileDialog dialog(nullptr, {}, {}, QStringLiteral("Excel *.csv (*.csv);;All (*.*)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("csv"));  // a name typed without one gets ".csv"
    // An empty name stands for a cancelled dialog, and OnOutputLog then writes nothing.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().constFirst();
  };
  connect(toggle_, &QAbstractButton::clicked, this, &CSyncDlg::OnSyncOnOff);
  connect(primary_, &QAbstractButton::clicked, this, &CSyncDlg::OnPrimary);
  connect(secondary_, &QAbstractButton::clicked, this, &CSyncDlg::OnSecondary);
  connect(select_, &QAbstractButton::clicked, this, &CSyncDlg::OnSelect);
  connect(output_, &QAbstractButton::clicked, this, &CSyncDlg::OnOutputLog);

  // The worker warns from its own thread: the box is shown on this one, and the worker waits
  // until it is gone.
  QPointer<CSyncDlg> page(this);
  // The lambda holds a guarded pointer, tested again when the queued call runs, because the page
  // may be gone by then.
  CSyncLogic::SetDupIpHandler([page](std::function<void()> closed) {
    QMetaObject::invokeMethod(
        page, [page, closed] { if (page) page->OnDupIp(closed); }, Qt::QueuedConnection);
  });
  ApplyLanguage();
  // Has to come after the controls are made, since it writes to the radios, the path edit and the
  // toggle.
  Refresh();
}

CSyncDlg::~CSyncDlg() {
  // Taken out before the stop, so that warnings raised while sync ends are no longer directed to
  // this page.
  CSyncLogic::SetDupIpHandler({});
  CSyncLogic::StopSync();
  // Sync does not outlive the page, so the stored state must say off; otherwise the next page
  // would read "true" and show a running sync.
  if (config_ != nullptr) config_->SetSyncOn("false");
  if (ui_data_ != nullptr) ui_data_->Release();
  if (languages_ != nullptr) languages_->Release();
}

void CSyncDlg::SetHooks(Hooks hooks) {
  // Empty members are skipped, so a caller may replace a single hook and the others stay callable.
  if (hooks.message_box) hooks_.message_box = std::move(hooks.message_box);
  if (hooks.pick_folder) hooks_.pick_folder = std::move(hooks.pick_folder);
  if (hooks.pick_csv) hooks_.pick_csv = std::move(hooks.pick_csv);
}

// Boxes of this page go through here, so that boxes_open_ tells OnDupIp whether one is on screen.
// Boxes can nest, hence a count and not a flag.
int CSyncDlg::Box(std::string_view key, unsigned type) {
  ++boxes_open_;
  QPointer<CSyncDlg> alive(this);  // the program may end while the box is open
  const int answer = hooks_.message_box(key, type);
  // After the page is destroyed no member may be touched, not even the counter.
  if (!alive) return answer;
  --boxes_open_;
  if (boxes_open_ == 0 && dup_ip_waiting_) {
    // The last box has closed and a warning was put aside meanwhile. It is queued, not called, so
    // the code that opened this box can finish first.
    QMetaObject::invokeMethod(
        this, [this, closed = std::exchange(dup_ip_waiting_, {})] { OnDupIp(closed); },
        Qt::QueuedConnection);
  }
  return answer;
}

void CSyncDlg::OnDupIp(std::function<void()> closed) {
  // A box runs an event loop of its own, which would open this one on top of it.
  if (boxes_open_ > 0) {
    dup_ip_waiting_ = std::move(closed);
    return;
  }
  Box("MSGBOX_SETTING_SYNC_DUPIP", kTypeOk);
  // Releases the waiting worker, so it must be called once the box is gone. closed is a parameter
  // and not a member, so the call works even if the page ended during the box.
  closed();
}

void CSyncDlg::ApplyLanguage() {
  if (languages_ == nullptr) return;
  // The texts below need a loaded language, so a first use loads it here.
  if (!languages_->IsLoaded()) languages_->InitLanguage();
  auto ui = [this](const char* key) { return languages_->GetText("UI", key); };
  heading_->SetText(ui("SETTING_STATIC_SYNC_SYNC"));
  status_->SetText(ui("SETTING_STATIC_SYNC_BUTTON_STATUS_IDLE"));
  device_label_->SetText(ui("SETTING_STATIC_SYNC_SETDEVICE"));
  primary_->setText(ui("SETTING_SYNC_RADIO_PRIMARY"));
  secondary_->setText(ui("SETTING_SYNC_RADIO_SECONDARY"));
  note_->SetText(ui("SETTING_STATIC_SYNC_NOTE"));
  path_label_->SetText(ui("SETTING_STATIC_SYNC_PATH"));
  select_->setText(ui("SETTING_BUTTON_SYNC_SELECT"));
  output_->setText(ui("SETTING_BUTTON_SYNC_OUTPUT"));
  const QFont font = CreateLangFont("FONT_SETTING_SYNC_STATIC", false, this, languages_);
  for (CZStatic* label : {heading_, status_, device_label_, note_, path_label_})
    label->SetFont(font);
  primary_->SetFont(font);
  secondary_->SetFont(font);
  select_->SetFont(font);
  output_->SetFont(font);
}

// Copies the configuration into the controls. setChecked does not raise clicked, so nothing is
// written back and no switching starts.
void CSyncDlg::Refresh() {
  if (config_ == nullptr) return;
  // A stored value that contains "true" selects the primary role; anything else, an empty value
  // included, selects the secondary one.
  const bool primary = config_->GetSyncAsPrimary().find("true") != std::string::npos;
  primary_->setChecked(primary);
  secondary_->setChecked(!primary);
  sync_path_ = CVDUtil::AnsiToWString(config_->GetSyncPath());
  path_edit_->setText(sync_path_);
  toggle_->setChecked(config_->GetSyncOn() == "true");
}

void CSyncDlg::showEvent(QShowEvent* event) {
  // The settings may have changed while the page was hidden, so they are read again at each show.
  Refresh();
  QWidget::showEvent(event);
}

void CSyncDlg::OnPrimary() {
  if (config_ != nullptr) config_->SetSyncAsPrimary("true");
}

void CSyncDlg::OnSecondary() {
  if (config_ != nullptr) config_->SetSyncAsPrimary("false");
}

void CSyncDlg::OnSelect() {
  QString chosen = CVDUtil::TrimTrailingBackslash(hooks_.pick_folder());
  // A cancelled dialog leaves the present folder as it is.
  if (chosen.isEmpty()) return;
  if (!CVDUtil::IsAllowedFolder(Local(chosen))) {
    Box("MSGBOX_SETTING_SYNC_FORBIDDEN_PATH", kTypeOk);
    return;
  }
  QString data_folder;
  if (ui_data_ != nullptr) ui_data_->GetDefShare(data_folder, true);
  data_folder = CVDUtil::TrimTrailingBackslash(data_folder);
  if (!data_folder.isEmpty() && chosen.contains(data_folder, Qt::CaseInsensitive)) {
    sync_path_ = chosen;
  } else {
    Box("MSGBOX_SETTING_SYNC_FORBIDDEN_PATH", kTypeOk);
    // A folder outside the data folder also clears the earlier choice, and the empty path is saved
    // below; the refusal above keeps the earlier choice instead.
    sync_path_.clear();
  }
  path_edit_->setText(sync_path_);
  if (config_ != nullptr) config_->SetSyncPath(Local(sync_path_));
}

// Runs on the toggle's click, when its checked state is already the wanted one. SwitchOn and
// SwitchOff set it back themselves when they fail.
void CSyncDlg::OnSyncOnOff() {
  {
    std::lock_guard guard(switch_lock);
    if (switch_running) {
      // setChecked raises no clicked signal, so undoing the click does not lead back into this
      // method.
      toggle_->setChecked(!toggle_->isChecked());  // the click is undone
      return;
    }
    switch_running = true;
    if (languages_ != nullptr)
      status_->SetText(languages_->GetText("UI", "SETTING_STATIC_SYNC_BUTTON_STATUS_BUSY"));
    // Painted at once, because the work below blocks this thread and an ordinary update would come
    // only after it.
    status_->repaint();
  }
  if (toggle_->isChecked())
    SwitchOn();
  else
    SwitchOff();
  {
    std::lock_guard guard(switch_lock);
    if (languages_ != nullptr)
      status_->SetText(languages_->GetText("UI", "SETTING_STATIC_SYNC_BUTTON_STATUS_IDLE"));
    switch_running = false;
  }
  repaint();
}

// Goes from the cheap checks to the costly steps. Up to SetSyncParams nothing has been handed to
// CSyncLogic, so a refusal only has to turn the toggle back.
void CSyncDlg::SwitchOn() {
  auto refuse = [this](const char* key) {
    // Turned back before the box opens, so the toggle does not show on while the user reads the
    // refusal.
    toggle_->setChecked(false);
    Box(key, kTypeOk);
  };
  // Stops an empty path and bare roots: "D:\" has 3 characters and is refused, "D:\a" has 4 and
  // goes on to the folder checks below.
  if (sync_path_.size() <= 3) return refuse("MSGBOX_SETTING_SYNC_FORBIDDEN_PATH");
  LoginRecord record;
  QString data_folder;
  if (ui_data_ != nullptr) {
    ui_data_->GetLogOnInfo(record);
    ui_data_->GetDefShare(data_folder, false);
  }
  // Without a request object the record is still empty, so that case ends here as well.
  if (record.account.empty()) return refuse("MSGBOX_SETTING_SYNC_NOTLOGGEDIN");
  // The pair's key is the password hash the service keeps for the account, the same on both
  // PCs. A hash made here from nothing would be the same on every PC: no key at all.
  if (!record.password_is_hash || record.password.empty())
    return refuse("MSGBOX_SETTING_SYNC_NOPASSWORD");
  std::string adapter;
  if (!CSyncLogic::FindTapAdapter(adapter)) {
    toggle_->setChecked(false);
    // Switching on ends here even if the driver is installed now; the user has to click again.
    if (Box("MSGBOX_SETTING_SYNC_NO_DRIVER", kTypeYesNo) == IDOK) CSyncLogic::InstallDriver();
    return;
  }
  // Inside the data folder by whole components: "/home/a/Vardel2" is not inside "/home/a/Vardel".
  data_folder = CVDUtil::TrimTrailingBackslash(data_folder);
  const std::string path = Local(sync_path_);
  // The folder is tested again although OnSelect did so: the path may come from the configuration,
  // and the data folder may have changed since. An unknown data folder refuses too.
  if (!CVDUtil::IsAllowedFolder(path) || data_folder.isEmpty() ||
      !IsInsideFolder(sync_path_, data_folder))
    return refuse("MSGBOX_SETTING_SYNC_FORBIDDEN_PATH");
  // The key is set only if the parameters were accepted.
  if (!CSyncLogic::SetSyncParams(adapter, record.account, path, primary_->isChecked()) ||
      !CSyncLogic::SetNetKey(record.password))
    return refuse("MSGBOX_SETTING_SYNC_FAILEDTOOPEN");
  if (!CSyncLogic::BuildNetBatch()) {
    // A failed batch may have got part of the way, so what it began is ended before the refusal is
    // shown.
    CSyncLogic::StopSync();
    CSyncLogic::EndLeftovers();
    return refuse("MSGBOX_SETTING_SYNC_FAILEDTOOPEN");
  }
  CSyncLogic::StartSync();
  // The role and folder were handed over above, so a change now would not reach the running sync.
  SetRoleAndFolderEnabled(false);
  // Written last, so that a refused attempt is never stored as on.
  if (config_ != nullptr) config_->SetSyncOn("true");
}

void CSyncDlg::SwitchOff() {
  if (!CSyncLogic::StopSync()) {
    // Sync still runs, so the toggle goes back to on; the configuration and the locked controls
    // already match that.
    toggle_->setChecked(true);
    Box("MSGBOX_SETTING_SYNC_FAILEDTOSTOP", kTypeOk);
    return;
  }
  if (config_ != nullptr) config_->SetSyncOn("false");
  SetRoleAndFolderEnabled(true);
}

void CSyncDlg::SetRoleAndFolderEnabled(bool enabled) {
  primary_->setEnabled(enabled);
  secondary_->setEnabled(enabled);
  select_->setEnabled(enabled);
}

void CSyncDlg::OnOutputLog() {
  {
    std::lock_guard guard(export_lock_);
    // A second click while the file dialog or the result box is open ends here, so one export runs
    // at a time for this page.
    if (export_running_) return;
    export_running_ = true;
  }
  QString name = hooks_.pick_csv();
  if (!name.isEmpty()) {
    bool written = CSyncLogic::ParseTransLog(Local(name), languages_);
    Box(written ? "MSGBOX_SETTING_SYNC_LOGSAVINGSUCCEED" : "MSGBOX_SETTING_SYNC_FAILEDTOSAVELOG",
        kTypeOk);
  }
  // No return lies between setting and clearing the flag, and a cancelled dialog comes through
  // here too; a return added above would block later exports.
  std::lock_guard guard(export_lock_);
  export_running_ = false;
}
