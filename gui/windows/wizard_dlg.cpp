/*
 * Leads the user through three steps: the data folder, the list of further folders to share, and a
 * closing note with a link. The controls are made once, in the constructor, with their ids as
 * object names, and ShowStep shows those of the current step. The chosen folder goes from
 * folder_edit_ through chosen_ into the first row of the list. OnFinish sends the data folder and
 * the rows below the first to the service on the worker of bridge_; the answer comes back on the
 * dialog's thread and either ends the dialog or lets the user try again.
 */
#include "gui/windows/wizard_dlg.h"

#include <QButtonGroup>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>

#include <sys/statvfs.h>

#include <algorithm>
#include <utility>

#include "gui/app/folders.h"
#include "gui/app/gui_platform.h"
#include "gui/app/vd_log.h"
#include "gui/app/vd_util.h"
#include "gui/link/ui_data.h"
#include "gui/widgets/color_button.h"
#include "gui/widgets/diy_message_box.h"
#include "gui/widgets/diy_static.h"
#include "gui/widgets/folder_list.h"
#include "gui/widgets/lang_font.h"
#include "gui/widgets/link_button.h"
#include "gui/widgets/path_field.h"
#include "gui/widgets/png_resources.h"
#include "gui/widgets/window_messages.h"

namespace {

constexpr int kStep1Background = 358;
constexpr int kOtherBackground = 357;
constexpr QRgb kText = 0xFF323232;
constexpr QRgb kSecondaryText = 0xFF434343;
// Next and Finish are the main action, Back and the list's buttons plain.
constexpr int kMainButton = 366;
constexpr int kMainButtonPressed = 367;
constexpr QRgb kMainButtonText = 0xFF323232;
constexpr int kPlainButton = 410;
constexpr int kPlainButtonPressed = 411;
// The step title, above the first control of every step (the list of step 2 starts at 112).
constexpr QRect kTitleRect(230, 76, 462, 27);
constexpr int kRadioChecked = 395;
constexpr int kRadioUnchecked = 396;

// The controls of each step (the picture is always shown, the browse text never).
const std::vector<int>& StepControls(int step) {
  static const std::vector<int> steps[3] = {
      {CWizardDlg::kTitleId, CWizardDlg::kDefaultRadioId, CWizardDlg::kOwnRadioId,
       CWizardDlg::kFolderNoteId, CWizardDlg::kFolderEditId, CWizardDlg::kBrowseId,
       CWizardDlg::kNextId},
      {CWizardDlg::kTitleId, CWizardDlg::kNextId, CWizardDlg::kListId, CWizardDlg::kAddId,
       CWizardDlg::kDeleteId, CWizardDlg::kBackId},
      {CWizardDlg::kTitleId, CWizardDlg::kBackId, CWizardDlg::kNoteId, CWizardDlg::kLinkId,
       CWizardDlg::kFinishId},
  };
  // step runs from 1 to 3 and is not checked here: step 2 takes steps[1], the entry with the list.
  return steps[step - 1];
}

// ShowStep goes through this list alone. A new control must be added here as well as to its steps,
// or its visibility will not follow them.
constexpr int kAllControls[] = {
    CWizardDlg::kTitleId,  CWizardDlg::kDefaultRadioId, CWizardDlg::kOwnRadioId,
    CWizardDlg::kFolderNoteId, CWizardDlg::kFolderEditId, CWizardDlg::kBrowseId,
    CWizardDlg::kNextId,   CWizardDlg::kListId,   CWizardDlg::kAddId,
    CWizardDlg::kDeleteId, CWizardDlg::kBackId,   CWizardDlg::kNoteId,
    CWizardDlg::kLinkId,   CWizardDlg::kFinishId, CWizardDlg::kBrowseTextId};

// The place a data folder is made in must be on a file system that answers.
bool PlaceAnswers(const QString& folder) {
  QString parent = CVDUtil::TrimTrailingBackslash(folder);
  // The data folder need not exist yet, so its parent is tested: "/home/u/Vardel" gives "/home/u",
  // while "/Vardel" gives an empty text, which the next line turns into "/".
  parent = parent.left(parent.lastIndexOf(u'/'));
  if (parent.isEmpty()) parent = QStringLiteral("/");
  struct statvfs info {};
  // Only the success of the call counts, so a parent folder that does not exist fails here too.
  return statvfs(parent.toLocal8Bit().constData(), &info) == 0;
}

}  // namespace

// The replacement matters when the home folder is the root: "/" gives "//Vardel", which becomes
// "/Vardel".
QString CWizardDlg::DefaultDataFolder() {
  return QString::fromStdString(
      CVDUtil::ReplaceAll(QDir::homePath().toStdString() + "/Vardel", "//", "/"));
}

CWizardDlg::CWizardDlg(ILanguages* languages, IUIData* ui_data, QWidget* parent)
    : CDiyDialog(languages, kDialogId, parent), ui_data_(ui_data) {
  // Paired with Release in the destructor. The pointer may be null; the wizard can then be shown,
  // but OnFinish refuses.
  if (ui_data_ != nullptr) ui_data_->AddRef();
  SetBackgroundImage(kStep1Background);
  SetShowMinimize(false);
  SetDrawLogo(true);
  SetCornerDiameter(25);
  SetTemplateSize(479, 287);

  title_ = new CDiyStatic(this);
  title_->SetTextColor(kText);
  title_->SetStringFormat(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap);

  // Picture number 0 makes MakeButton set no images; the radios get their check images in the loop
  // below.
  default_radio_ = MakeButton(kDefaultRadioId, QRect(230, 140, 440, 22), 0, 0, kText);
  own_radio_ = MakeButton(kOwnRadioId, QRect(230, 230, 440, 22), 0, 0, kText);
  for (CColorButton* radio : {default_radio_, own_radio_}) {
    radio->SetKind(CColorButton::kImageCheckBox);
    radio->SetCheckImages(kRadioChecked, kRadioUnchecked);
  }
  // The exclusive group turns the two check-box buttons into radios: checking one clears the
  // other.
  auto* radios = new QButtonGroup(this);
  radios->addButton(default_radio_);
  radios->addButton(own_radio_);
  radios->setExclusive(true);
  // setChecked emits no clicked, so OnDefaultRadio does not run for this first choice; the folder
  // field is filled further down.
  default_radio_->setChecked(true);
  connect(default_radio_, &QAbstractButton::clicked, this, &CWizardDlg::OnDefaultRadio);
  connect(own_radio_, &QAbstractButton::clicked, this, &CWizardDlg::OnOwnRadio);

  folder_note_ = new CDiyStatic(this);
  folder_note_->setGeometry(252, 166, 440, 50);
  folder_note_->SetTextColor(kSecondaryText);
  folder_note_->SetStringFormat(Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap);

  folder_edit_ = new CPathField(this);
  folder_edit_->setGeometry(252, 262, 161, 16);
  folder_edit_->setStyleSheet(QStringLiteral(
      "QLineEdit { background: #F5F5F5; color: #323232; border: 1px solid #D7D7D7; }"));

  browse_ = MakeButton(kBrowseId, QRect(420, 259, 38, 21), 362, 363, 0xFF000000);
  // Matches the default radio checked above; OnOwnRadio enables the button and OnDefaultRadio
  // disables it again.
  browse_->setEnabled(false);
  connect(browse_, &QAbstractButton::clicked, this, &CWizardDlg::OnBrowse);

  next_ = MakeButton(kNextId, QRect(555, 392, 132, 47), kMainButton, kMainButtonPressed,
                     kMainButtonText);
  connect(next_, &QAbstractButton::clicked, this, &CWizardDlg::OnNext);
  back_ = MakeButton(kBackId, QRect(410, 392, 132, 47), kPlainButton, kPlainButtonPressed,
                     kSecondaryText);
  connect(back_, &QAbstractButton::clicked, this, &CWizardDlg::OnBack);
  // Finish has the same rectangle as Next, which works because no step in StepControls lists both.
  finish_ = MakeButton(kFinishId, QRect(555, 392, 132, 47), kMainButton, kMainButtonPressed,
                       kMainButtonText);
  connect(finish_, &QAbstractButton::clicked, this, &CWizardDlg::OnFinish);

  list_ = new CVDListCtrl(this);
  list_->setGeometry(230, 112, 456, 232);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->ApplyItemHeight();
  list_->Header().SetResizeMode(CVDHeaderCtrl::kResize);
  // The share list's look: its header strip, font and text colour, and its frame.
  list_->Header().SetStripPicture(kListStripPicture);
  list_->Header().SetTextColor(kText);
  list_->InsertColumn(0, LanguageText(languages, "UI", "WIZARD_LISTBOX_FOLDER"), 0, 130);
  list_->InsertColumn(1, LanguageText(languages, "UI", "WIZARD_LISTBOX_PATH"), 0, 322);
  list_->SetColumnElide(1, Qt::ElideMiddle);
  // A click can raise both signals. The slot only works out afresh whether Delete is enabled, so
  // running it twice does no harm.
  connect(list_, &QTreeWidget::itemClicked, this, &CWizardDlg::OnRowClick);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &CWizardDlg::OnRowClick);

  add_ = MakeButton(kAddId, QRect(230, 354, 88, 29), 364, 365, kSecondaryText);
  connect(add_, &QAbstractButton::clicked, this, &CWizardDlg::OnAdd);
  delete_ = MakeButton(kDeleteId, QRect(326, 354, 88, 29), 364, 365, kSecondaryText);
  delete_->setEnabled(false);
  connect(delete_, &QAbstractButton::clicked, this, &CWizardDlg::OnDelete);

  note_ = new CDiyStatic(this);
  note_->setGeometry(231, 122, 440, 90);
  note_->SetTextColor(kText);
  note_->SetStringFormat(Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap);

  link_ = new CLinkButtonCtrl(this);
  link_->setGeometry(231, 220, 440, 24);
  // The whole text is the link: drawn as the control's underlined tail.
  link_->SetUnderline(true);
  connect(link_, &QAbstractButton::clicked, this, [this] {
    // Looked up at each click, so the address follows a change of language without a new
    // connection.
    const QString address = LanguageText(Languages(), "URL", "URL_MFCLINK2");
    if (!address.isEmpty()) GuiDesktopOpener()->Open(address.toStdString());
  });

  browse_text_ = new CDiyStatic(this);
  browse_text_->hide();

  picture_ = new QLabel(this);
  picture_->setObjectName(QString::number(kPictureId));
  const int language = languages != nullptr ? languages->GetLanguage() : 1;
  // Language 0 takes picture 359, 2 takes 360 and the others 361; without a language object the
  // number counts as 1, hence 361. The choice is made once, so a later change of language keeps
  // the picture.
  const int picture_id = language == 0 ? 359 : language == 2 ? 360 : 361;
  const QImage picture = LoadPngResource(picture_id, devicePixelRatioF());
  picture_->setPixmap(QPixmap::fromImage(picture));
  picture_->setGeometry(QRect(QPoint(96, 110), PictureSize(picture)));

  title_->setObjectName(QString::number(kTitleId));
  folder_note_->setObjectName(QString::number(kFolderNoteId));
  folder_edit_->setObjectName(QString::number(kFolderEditId));
  list_->setObjectName(QString::number(kListId));
  note_->setObjectName(QString::number(kNoteId));
  link_->setObjectName(QString::number(kLinkId));
  browse_text_->setObjectName(QString::number(kBrowseTextId));

  // Needed before the first paint, in which SetTexts puts default_folder_ into the folder note.
  default_folder_ = DefaultDataFolder();
  folder_edit_->setText(default_folder_);
  SetFonts();
  setFixedSize(717, 466);

  // Stored as soon as the wizard is made and not at Finish, so a cancelled wizard leaves the value
  // behind as well. A failure is logged and does not stop the wizard.
  if (!GuiRegistry()->WriteDword(QStringLiteral("SetupWizard"), 1))
    VDLOG_WARNING("CWizardDlg: \"SetupWizard\" could not be stored");
  // Registered only when the controls exist, because OnLanguageChanged sets the fonts of nearly
  // all of them.
  if (languages != nullptr) languages->AddCallBack(this);
  ShowStep(1);
}

CWizardDlg::~CWizardDlg() {
  // The language object holds a pointer to this dialog, which must be gone before the dialog is.
  if (Languages() != nullptr) Languages()->RemoveCallBack(this);
  if (ui_data_ != nullptr) ui_data_->Release();
}

CColorButton* CWizardDlg::MakeButton(int id, const QRect& rect, int normal, int pressed,
                                     QRgb color) {
  auto* button = new CColorButton(this);
  button->setObjectName(QString::number(id));
  if (normal != 0) button->SetImages(normal, normal, pressed, normal);
  button->SetTextColor(color);
  button->setGeometry(rect);
  return button;
}

void CWizardDlg::SetFonts() {
  const QFont button = CreateLangFont("FONT_WIZARD_BUTTON", false, this, Languages());
  const QFont text = CreateLangFont("FONT_WIZARD_STATIC", false, this, Languages());
  const QFont text1 = CreateLangFont("FONT_WIZARD_STATIC1", false, this, Languages());
  for (CColorButton* b : {browse_, next_, back_, finish_, add_, delete_}) b->SetFont(button);
  for (CColorButton* b : {default_radio_, own_radio_}) b->SetFont(text1);
  folder_edit_->setFont(text1);
  folder_note_->SetFont(text1);
  title_->SetFont(CreateLangFont("FONT_WIZARD_STATIC2", false, this, Languages()));
  note_->SetFont(text);
  browse_text_->SetFont(text);
  const QFont list = CreateLangFont("FONT_SETTING_STATUS", false, this, Languages());
  list_->setFont(list);
  list_->Header().SetFont(list);
  link_->SetFont(CreateLangFont("FONT_WIZARD_LINK1", true, this, Languages()));
}

void CWizardDlg::SetTexts() {
  // Set before the texts change, so that a paint brought about by the calls below does not enter
  // SetTexts again.
  texts_set_ = true;
  const auto text = [this](const char* key) { return LanguageText(Languages(), "UI", key); };
  add_->SetText(text("WIZARD_BUTTON_ADD"));
  delete_->SetText(text("WIZARD_BUTTON_DELETE"));
  next_->SetText(text("WIZARD_BUTTON_NEXT"));
  back_->SetText(text("WIZARD_BUTTON_FRONT"));
  finish_->SetText(text("WIZARD_BUTTON_FINISH"));
  browse_text_->SetText(text("WIZARD_STATIC_BROWSE"));
  note_->SetText(text("WIZARD_STATIC2"));
  link_->SetTail(text("WIZARD_MFCLINK2"));
  // Without an address the link would open nothing: greyed, and it says why.
  const bool address = !LanguageText(Languages(), "URL", "URL_MFCLINK2").isEmpty();
  link_->setEnabled(address);
  link_->SetHandCursor(address);
  link_->setToolTip(address ? QString()
                            : LanguageText(Languages(), "TOOLTIP", "TOOLTIP_NOADDRESS"));
  default_radio_->SetText(text("WIZARD_RADIO_DEF"));
  own_radio_->SetText(text("WIZARD_RADIO_USER"));
  // The note is joined from two texts with the folder between them, so both must be written to fit
  // around a path.
  folder_note_->SetText(text("WIZARD_STATIC_FLODER1") + default_folder_ +
                        text("WIZARD_STATIC_FLODER2"));
}

void CWizardDlg::paintEvent(QPaintEvent* event) {
  CDiyDialog::paintEvent(event);
  // Texts are set at the first paint and then once after each change of language, not at every
  // paint.
  if (!texts_set_) SetTexts();
}

void CWizardDlg::OnLanguageChanged() {
  // The buttons and notes follow at the next paint; the step title stays as it is.
  SetFonts();
  texts_set_ = false;
  update();
}

// step must be from 1 to 3, as it indexes the titles and StepControls directly. OnNext stops at 3
// and OnBack at 1 to keep to that.
void CWizardDlg::ShowStep(int step) {
  step_ = step;
  SetBackgroundImage(step == 1 ? kStep1Background : kOtherBackground);
  static const char* const kTitles[] = {"WIZARD_STATIC_TITLESTEP1", "WIZARD_STATIC_TITLESTEP2",
                                        "WIZARD_STATIC_TITLESTEP3"};
  title_->SetText(LanguageText(Languages(), "UI", kTitles[step - 1]));
  const std::vector<int>& shown = StepControls(step);
  for (int id : kAllControls) {
    // The search stays with direct children, so a widget inside the list or another control cannot
    // be taken for one of ours because of an equal name.
    QWidget* control = findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
    if (control == nullptr) continue;
    control->setVisible(std::find(shown.begin(), shown.end(), id) != shown.end());
  }
  // One place in every step, so that the title does not jump when the user goes on.
  title_->setGeometry(kTitleRect);
  title_->show();
  update(0, CaptionHeight(), width(), height() - CaptionHeight());
}

void CWizardDlg::OnNext() {
  if (step_ >= 3) return;
  ShowStep(step_ + 1);
  // Must precede ShowDataFolderRow, which reads chosen_. Going from step 2 to 3 merely stores the
  // text of the hidden field again.
  chosen_ = folder_edit_->text();
  if (step_ == 2) ShowDataFolderRow();
}

void CWizardDlg::ShowDataFolderRow() {
  // The list is what Finish sends: the folders added before a Back stay, only the first row
  // follows the data folder, which is not listed a second time.
  const QString data = CVDUtil::TrimTrailingBackslash(chosen_);
  // Row 0 is replaced and the others stay. With "/home/u/Vardel" and "/data/pics" listed, going
  // back and choosing "/srv/Vardel" gives "/srv/Vardel" and "/data/pics". If "/srv/Vardel" had
  // been added as a share before, that row is removed first, so it appears once. takeTopLevelItem
  // hands the item over to the caller, hence the delete.
  if (list_->topLevelItemCount() > 0) delete list_->takeTopLevelItem(0);
  RemoveFolderRow(data, *list_->model());
  AddFolderRow(data, *list_->model(), 0);
  // Changing rows can change the selection, so the state of Delete is worked out again.
  OnRowClick();
}

void CWizardDlg::OnBack() {
  if (step_ > 1) ShowStep(step_ - 1);
}

void CWizardDlg::OnDefaultRadio() {
  browse_->setEnabled(false);
  browse_->repaint();
  // A folder picked under the other radio is overwritten here; choosing that radio again does not
  // bring it back.
  default_folder_ = DefaultDataFolder();
  folder_edit_->setText(default_folder_);
}

void CWizardDlg::OnOwnRadio() {
  browse_->setEnabled(true);
  browse_->repaint();
}

QString CWizardDlg::PickFolder(const QString& title) {
  // A picker that has been set replaces Qt's dialog. Either way an empty result means that nothing
  // was chosen, and OnBrowse and OnAdd then change nothing.
  if (folder_picker_) return folder_picker_(title);
  return QFileDialog::getExistingDirectory(this, title, QDir::homePath());
}

void CWizardDlg::Message(const char* key) {
  CDiyMessageBox::ShowKey(Languages(), key, MB_OK);
}

void CWizardDlg::OnBrowse() {
  const QString chosen =
      PickFolder(LanguageText(Languages(), "OTHER", "OTHER_SELECT_DEFAULTFLODER"));
  if (chosen.isEmpty()) return;
  // The data folder is a new folder inside the picked one: picking "/data" gives "/data/Vardel".
  const QString folder = CVDUtil::TrimTrailingBackslash(chosen) + QStringLiteral("/Vardel");
  // The service keeps its folders as lines; the system's and our own folders are not the
  // user's to fill.
  if (HasLineBreak(folder.toLocal8Bit().toStdString())) {
    Message("MSGBOX_PATH_LINEBREAK");
    return;
  }
  // The test looks at the folder the user picked, not at the name added to it. Both tests come
  // before the field is changed, so a refusal keeps the earlier folder.
  if (!IsOutsideSystemFolders(chosen)) {
    Message("MSGBOX_WIZARD_SYSTEMFOLDER");
    return;
  }
  folder_edit_->setText(QString::fromStdString(
      CVDUtil::ReplaceAll(folder.toStdString(), "//", "/")));
}

void CWizardDlg::OnAdd() {
  const QString path = PickFolder(LanguageText(Languages(), "OTHER", "OTHER_SELECTFLODER"));
  if (path.isEmpty()) return;
  if (HasLineBreak(path.toLocal8Bit().toStdString())) {
    Message("MSGBOX_PATH_LINEBREAK");
    return;
  }
  // The root is a single character and is kept as it is, since nothing would be left of it without
  // its slash.
  const QString folder = path.size() > 1 ? CVDUtil::TrimTrailingBackslash(path) : path;
  switch (AddFolderRow(folder, *list_->model())) {
    case -1: Message("MSGBOX_SHARESAMEFOLDER"); break;
    default: break;  // a system folder: refused without a word
  }
}

void CWizardDlg::OnDelete() {
  // The paths are gathered first and the rows removed afterwards, because removing a row deletes
  // its item while the loop still holds pointers to the selected ones.
  QStringList paths;
  for (QTreeWidgetItem* item : list_->selectedItems()) {
    // The data folder's own row stays: Finish sends the data folder whatever the list holds.
    if (list_->indexOfTopLevelItem(item) == 0) continue;
    paths << item->text(1).left(259);
  }
  for (const QString& path : paths) RemoveFolderRow(path, *list_->model());
  OnRowClick();
}

void CWizardDlg::OnRowClick() {
  // One selected row other than the first is enough: with rows 0 and 2 selected Delete is enabled,
  // and OnDelete then removes row 2 only.
  bool deletable = false;
  for (QTreeWidgetItem* item : list_->selectedItems())
    deletable |= list_->indexOfTopLevelItem(item) != 0;
  delete_->setEnabled(deletable);
}

void CWizardDlg::OnFinish() {
  // Keeps the choice from being sent a second time while the first answer is still awaited.
  if (finishing_) return;
  // The checked radio decides: under the default radio the field is not read.
  const QString chosen = own_radio_->isChecked() ? folder_edit_->text() : default_folder_;
  if (ui_data_ == nullptr) {
    Message("MSGBOX_NO_DISK_SPACE");
    emit FinishRefused();
    return;
  }
  std::string folder;
  // An empty choice leaves folder empty. The worker then skips SetDefShare, keeps the result 0 and
  // still sends the shares.
  if (!chosen.isEmpty()) {
    folder = CVDUtil::ReplaceAll(chosen.toLocal8Bit().toStdString(), "//", "/");
    if (!PlaceAnswers(QString::fromLocal8Bit(folder.c_str()))) {
      Message("MSGBOX_NO_DISK_SPACE");
      emit FinishRefused();
      return;
    }
  }
  // Also makes reject ignore Escape and the close button until the answer is in.
  finishing_ = true;
  finish_->setEnabled(false);
  back_->setEnabled(false);
  IUIData* ui = ui_data_;
  // The rows are read here, on the GUI thread; the worker gets copies, since it must not touch
  // widgets.
  const std::vector<std::string> added = AddedFolders();
  bridge_.RunRequest(
      [ui, folder, added] {
        int result = 0;
        if (!folder.empty()) result = ui->SetDefShare(folder);
        // Sent also when empty: the service then knows the user's choice was made.
        const bool shares_taken = ui->SetShare(&added, nullptr);
        if (!shares_taken) VDLOG_WARNING("CWizardDlg: the service did not take the shares");
        // Both answers travel together: (0, true) and (1, true) end the dialog with IDOK, (2,
        // true) reports the folder as failed, and (0, false) leads back to the list.
        return std::make_pair(result, shares_taken);
      },
      [this](std::pair<int, bool> answer) {
        // Undone before the answer is judged, so that after a refusal Finish, Back and closing
        // work again.
        finishing_ = false;
        finish_->setEnabled(true);
        back_->setEnabled(true);
        // 1: the folder was there already, which is fine for a new data folder.
        if (answer.first != 0 && answer.first != 1) {
          Message("MSGBOX_MOVEFOLDER_FAILED");
          emit FinishRefused();
          return;
        }
        // The data folder has already been sent by now when one was chosen. The next Finish sends
        // it again, and the answer 1 still counts as success.
        if (!answer.second) {
          // Back to the list the service refused, to change it or to try again.
          ShowStep(2);
          Message("MSGBOX_WIZARD_NOT_SAVED");
          emit FinishRefused();
          return;
        }
        done(IDOK);
      });
}

void CWizardDlg::reject() {
  if (finishing_) return;  // the service is being told; the dialog ends with its answer
  done(IDCANCEL);
}

std::vector<std::string> CWizardDlg::AddedFolders() const {
  std::vector<std::string> added;
  // Starts at 1 because row 0 is the data folder, which goes to the service through SetDefShare:
  // three rows give two entries.
  for (int row = 1; row < list_->topLevelItemCount(); ++row)
    added.push_back(list_->topLevelItem(row)->text(1).toLocal8Bit().toStdString());
  return added;
}

// Whatever ends the dialog, the caller sees only these two values; IDOK comes solely from the last
// line of the answer handler in OnFinish.
int CWizardDlg::DoModal() { return exec() == IDOK ? IDOK : IDCANCEL; }
