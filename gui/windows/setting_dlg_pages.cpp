// The main window's pages: their buttons and controls, the share page with its pending changes,
// the transfer log, the general page (autostart, language, data folder, photo sorting) and the
// account page (account, change-password link, switch account, wake-up).
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <utility>

#include "common/autostart_entry.h"
#include "gui/app/folders.h"
#include "gui/app/gui_platform.h"
#include "gui/app/vd_config.h"
#include "gui/app/vd_log.h"
#include "gui/app/vd_util.h"
#include "gui/sync/sync_dlg.h"
#include "gui/widgets/color_button.h"
#include "gui/widgets/color_combobox.h"
#include "gui/widgets/diy_message_box.h"
#include "gui/widgets/diy_static.h"
#include "gui/widgets/folder_list.h"
#include "gui/widgets/lang_font.h"
#include "gui/widgets/link_button.h"
#include "gui/widgets/path_field.h"
#include "gui/widgets/png_resources.h"
#include "gui/widgets/setting_button.h"
#include "gui/widgets/skin.h"
#include "gui/widgets/window_messages.h"
#include "gui/windows/setting_dlg.h"

#include "gui/share/share_main_wnd.h"

namespace {

using Controls = SettingPageControls;

// Builds and runs the pages of one settings window, laid out as sibling controls over the same
// area and switched by hiding one set and showing another. The controls are made on first use
// through Pages() and live in page_ together with edits not yet confirmed: share changes as a
// list, the two check boxes as toggles against the stored state. OK folds and sends these edits
// and Cancel drops them, while a new language or data folder takes effect at once. Slow calls go
// through bridge_.RunRequest, whose first function works away from the window's thread and whose
// second brings the result back to the controls. A reply can arrive after the user has moved on,
// so several handlers compare it with the current page, toggles or cancel count.
constexpr QRgb kButtonText = 0xFF434343;
constexpr QRgb kMainButtonText = 0xFF323232;
constexpr QRgb kAccountButtonText = 0xFF41799C;
constexpr QRgb kCheckText = 0xFF323232;  // enabled labels in the text colour
constexpr QRgb kStaticText = 0xFF323232;
constexpr QRgb kComboText = 0xFF323232;
constexpr QRgb kLinkText = 0xFF1380C6;  // RGB(19, 128, 198)
// Must equal the number the language object gives for English, which is also the position of
// English in the combo box filled by _ApplyLanguage. It selects the wider minimum widths for the
// check boxes and the password link.
constexpr int kEnglish = 1;
// The data-folder field, inside its frame picture, which the window's background draws.
constexpr QRect kDataFolderField(31, 328, 164, 15);

// Without a language object the result is an empty string, so callers can build captions and
// messages without testing the pointer first.
QString Text(ILanguages* languages, std::string_view section, std::string_view key) {
  return languages != nullptr ? languages->GetText(section, key) : QString();
}

// The page buttons: command, rectangle, icon, font and text. Five of them share the window's
// 484 pixels (a fifth at 120 pixels each would start beyond its right edge).
struct PageButton {
  int id;
  QRect rect;
  int icon;
  // Both strings are keys, not a face name or a caption: _ApplyLanguage looks them up again at
  // each language change, which is why the table can stay constant.
  const char* font;
  const char* text;
};
// The position in this table is also the position in page_.page_buttons. ShowPage finds that
// position through Controls::kPageIds, so both tables must list the pages in the same order, or
// the wrong button would be marked as selected.
constexpr PageButton kPageButtons[] = {
    {Controls::kPageAccount, {1, 156, 96, 31}, 339, "FONT_UI_SETTING_BUTTON",
     "SETTING_BUTTON_ACCOUNT"},
    {Controls::kPageShare, {97, 156, 96, 31}, 311, "FONT_UI_SHARE_BUTTON", "SETTING_BUTTON_SHARE"},
    {Controls::kPageTransfer, {193, 156, 96, 31}, 308, "FONT_UI_SETTING_BUTTON",
     "SETTING_BUTTON_TRANS"},
    {Controls::kPageGeneral, {289, 156, 96, 31}, 310, "FONT_UI_SETTING_BUTTON",
     "SETTING_BUTTON_SETTING"},
    {Controls::kPageSync, {385, 156, 96, 31}, 407, "FONT_UI_SETTING_BUTTON",
     "SETTING_BUTTON_SYNC"},
};

// An empty path counts as the root too, because trimming may leave nothing of a path that was only
// a separator. Callers that treat an empty path differently must test for it beforehand.
bool IsRootPath(const QString& path) {
  const QString trimmed = CVDUtil::TrimTrailingBackslash(path);
  return trimmed.isEmpty() || trimmed == QStringLiteral("/");
}

// The folder followed by a component, with one "/" between them.
QString JoinPath(const QString& folder, const QString& name) {
  return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// Whether inner lies inside outer (or is outer), by whole components.
bool IsInside(const QString& inner, const QString& outer) {
  return inner == outer || inner.startsWith(JoinPath(outer, QString()));
}

// A button as wide as its text needs, never narrower than its place, keeping its left or its
// right edge where it was placed.
void FitLeft(CColorButton* button, int left, int at_least) {
  button->setGeometry(left, button->y(), button->FitWidth(at_least), button->height());
}
// The right edge is a fixed number given by the caller, not read from the button, so repeated
// fitting after language changes does not make the button drift. With right 468 and a needed width
// of 130, the button starts at 338.
void FitRight(CColorButton* button, int right, int at_least) {
  const int width = button->FitWidth(at_least);
  button->setGeometry(right - width, button->y(), width, button->height());
}

// The buttons of the pages sized to the language's texts, within their places.
void FitButtonsToTexts(Controls& c) {
  // Cancel has to be placed before OK, because OK's right edge is taken from Cancel's new left
  // edge less a gap of 12. At the minimum widths Cancel starts at 368 and OK ends at 356; if
  // Cancel grows to 130 it starts at 338 and OK moves left to end at 326.
  FitRight(c.cancel, 468, 100);
  FitRight(c.ok, c.cancel->x() - 12, 100);
  // Add and Remove stand one above the other: one width for both.
  const int share_width = std::max(c.add_share->FitWidth(73), c.delete_share->FitWidth(73));
  FitRight(c.add_share, 460, share_width);
  FitRight(c.delete_share, 460, share_width);
  FitLeft(c.move_folder, 214, 70);
  FitLeft(c.switch_account, 30, 100);
  FitRight(c.wake_up, 464, 100);
}

// The change-password link: its place's width, or more where the language's text is longer.
int ChangePasswordWidth(const Controls& c, bool english) {
  return std::max(english ? 100 : 60, c.change_password->TextWidthNeeded());
}

}  // namespace

QString DataFolderShown(const CPathField& field) { return field.ShownText(); }

// Picks the unit by dividing by 1024 until the value is below 1024. Anything under 1024 bytes,
// zero included, is shown as "1KB". The first division is a whole-number one, so kilobytes drop
// their remainder: 1536 bytes give k = 1 and "1.00KB". From megabytes on the fraction is kept:
// 1572864 bytes give k = 1536, then m = 1.5 and "1.50MB".
QString FormatTransferSize(unsigned long long bytes) {
  if (bytes < 1024) return QStringLiteral("1KB");
  const unsigned long long k = bytes / 1024;
  if (k < 1024) return QString::asprintf("%.2fKB", static_cast<double>(k));
  const double m = static_cast<double>(k) / 1024.0;
  if (m < 1024) return QString::asprintf("%.2fMB", m);
  return QString::asprintf("%.2fGB", m / 1024.0);
}

// Reduces the clicks made since the last OK to two lists in which no path stands on both sides,
// with the latest change for a path winning. The order of pending therefore matters. Add A, remove
// A, add A goes through add = [A], then remove = [A] with add empty, and ends as add = [A] with
// remove empty. The output lists are cleared first, so earlier contents are lost.
void FoldShareChanges(const std::vector<PendingShareChange>& pending,
                      std::vector<std::string>& add, std::vector<std::string>& remove) {
  add.clear();
  remove.clear();
  auto drop = [](std::vector<std::string>& list, const std::string& path) {
    list.erase(std::remove(list.begin(), list.end(), path), list.end());
  };
  for (const PendingShareChange& change : pending) {
    if (change.kind == PendingShareChange::kAdd) {
      // The same folder added twice is sent once. The earlier removal is dropped in either case,
      // since an add after a remove means the folder should stay shared.
      if (std::find(add.begin(), add.end(), change.path) == add.end()) add.push_back(change.path);
      drop(remove, change.path);
    } else {
      // The removal is recorded even when it cancels an add from the same round. The folder may
      // have been shared before these changes began, and the pending list does not tell whether it
      // was.
      remove.push_back(change.path);
      drop(add, change.path);
    }
  }
}

// ---- Building the pages (initialisation, step 4).

void CSettingDlg::PreparePages() {
  Controls& c = page_;
  for (size_t i = 0; i < std::size(kPageButtons); ++i) {
    const PageButton& page = kPageButtons[i];
    auto* button = new CSettingButton(this);
    // The command number doubles as the object name, so a control can be found by its id with
    // findChild.
    button->setObjectName(QString::number(page.id));
    button->setGeometry(page.rect);
    button->SetBackgroundImage(338);
    button->SetIconImage(page.icon);
    c.page_buttons[i] = button;
    const int id = page.id;
    connect(button, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
  }

  // The pressed picture differs and the other three states share the normal one. The caller
  // connects the click itself, since the buttons lead to handlers of different kinds.
  auto make_button = [this](int id, QRect rect, int normal, int pressed, QRgb colour) {
    auto* button = new CColorButton(this);
    button->setObjectName(QString::number(id));
    button->setGeometry(rect);
    button->SetImages(normal, normal, pressed, normal);
    button->SetTextColor(colour);
    return button;
  };
  auto make_check = [this](int id, QRect rect) {
    auto* box = new CColorButton(this);
    box->setObjectName(QString::number(id));
    box->SetKind(CColorButton::kDrawnCheckBox);
    box->setGeometry(rect);
    box->SetTextColor(kCheckText);
    return box;
  };
  auto make_static = [this](int id, QRect rect) {
    auto* label = new CDiyStatic(this);
    label->setObjectName(QString::number(id));
    label->setGeometry(rect);
    label->SetTextColor(kStaticText);
    label->SetStringFormat(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine);
    return label;
  };

  // OK is the window's one main action: the accent face; the pages' own buttons stay plain.
  c.ok = make_button(1020, {256, 383, 100, 26}, 901, 902, kMainButtonText);
  c.cancel = make_button(1019, {368, 383, 100, 26}, 340, 341, kButtonText);
  connect(c.ok, &QAbstractButton::clicked, this, &CSettingDlg::OnBnClickedOk);
  connect(c.cancel, &QAbstractButton::clicked, this, &CSettingDlg::OnBnClickedCancel);

  // Share page.
  c.share_tip = make_static(1168, {20, 195, 440, 18});
  c.share_list = new CVDListCtrl(this);
  c.share_list->setObjectName(QStringLiteral("1012"));
  c.share_list->setGeometry(20, 217, 350, 138);
  c.share_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  c.share_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  c.share_list->Header().SetStripPicture(kListStripPicture);
  c.share_list->Header().SetTextColor(0xFF323232);
  c.share_list->InsertColumn(0, QString(), 0, 130);
  c.share_list->InsertColumn(1, QString(), 0, 218);
  c.share_list->SetColumnElide(1, Qt::ElideMiddle);
  c.share_list->ApplyItemHeight();
  connect(c.share_list, &QTreeWidget::itemSelectionChanged, this,
          &CSettingDlg::OnShareListClick);
  // The signal hands over an item while the handler works with a row number, so the item is turned
  // into its index here. An item that is not at the top level gives -1, for which the handler
  // finds no row and does nothing.
  connect(c.share_list, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item) {
            OnShareListDblClk(page_.share_list->indexOfTopLevelItem(item));
          });
  c.share_list->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(c.share_list, &QWidget::customContextMenuRequested, this,
          &CSettingDlg::OnShareListRClick);
  c.add_share = make_button(1017, {387, 217, 73, 25}, 345, 346, kButtonText);
  c.delete_share = make_button(1016, {387, 251, 73, 25}, 345, 346, kButtonText);
  connect(c.add_share, &QAbstractButton::clicked, this, &CSettingDlg::OnBnClickedAddShare);
  connect(c.delete_share, &QAbstractButton::clicked, this,
          &CSettingDlg::OnBnClickedDeleteShare);
  // Nothing is selected yet. From here on OnShareListClick keeps the button's state in step with
  // the selection.
  c.delete_share->setEnabled(false);

  // Transfer page: a plain report list with small pictures.
  c.trans_list = new QTreeWidget(this);
  c.trans_list->setObjectName(QStringLiteral("1132"));
  c.trans_list->setGeometry(20, 195, 444, 162);
  // Its header is the share list's: the same strip, font and text colour.
  auto* trans_header = new CVDHeaderCtrl(c.trans_list);
  // The header is replaced before the columns are counted and sized, because a tree view keeps its
  // column widths in its header: widths set earlier would go away with the old one. The view takes
  // ownership of the new header.
  c.trans_list->setHeader(trans_header);
  trans_header->SetStripPicture(kListStripPicture);
  trans_header->SetTextColor(0xFF323232);
  for (int column = 0; column < 3; ++column) trans_header->AddColumn(QString(), 0);
  c.trans_list->setColumnCount(3);
  c.trans_list->setColumnWidth(0, 219);
  c.trans_list->setColumnWidth(1, 76);
  c.trans_list->setColumnWidth(2, 138);
  c.trans_list->setRootIsDecorated(false);
  c.trans_list->setIndentation(0);
  c.trans_list->setIconSize({13, 13});
  c.trans_list->setStyleSheet(
      QStringLiteral("QTreeWidget { background: #FFFFFF; border: 1px solid #D7D7D7; }"));

  // General page.
  c.startup_title = make_static(1078, {20, 194, 300, 16});
  c.startup_title->SetTextColor(0xFF888888);
  c.start_label = make_static(1079, {30, 214, 130, 18});
  c.autostart = make_check(1050, {165, 214, 105, 18});
  connect(c.autostart, &QAbstractButton::clicked, this, &CSettingDlg::OnAutoStartClicked);
  c.sort_label = make_static(1165, {30, 236, 130, 18});
  c.auto_sort = make_check(1074, {165, 236, 140, 18});
  connect(c.auto_sort, &QAbstractButton::clicked, this, &CSettingDlg::OnAutoSortClicked);
  c.language_title = make_static(1084, {20, 262, 300, 16});
  c.language_title->SetTextColor(0xFF888888);
  c.language_label = make_static(1051, {30, 284, 130, 18});
  c.language = new CColorCombobox(this);
  c.language->setObjectName(QStringLiteral("1053"));
  c.language->setGeometry(165, 283, 121, 20);
  c.language->SetTextColor(kComboText);
  // Only the user's choice changes the language, never the window filling the list.
  connect(c.language, qOverload<int>(&QComboBox::activated), this,
          &CSettingDlg::OnCbnSelchangeLanguage);
  // The data folder follows the language row at the rows' own pitch, clear of the footer band.
  c.folder_label = make_static(1054, {30, 306, 130, 18});
  c.folder_edit = new CPathField(this);
  c.folder_edit->setObjectName(QStringLiteral("1025"));
  // The path is only shown here. Typing a path would skip the checks and the actual move, which
  // OnBnClickedMoveFolder and _MoveDataFolder carry out.
  c.folder_edit->setReadOnly(true);
  c.folder_edit->setFrame(false);
  c.folder_edit->setStyleSheet(
      QStringLiteral("QLineEdit { background: #FFFFFF; color: #323232; border: none; }"));
  c.folder_edit->setGeometry(kDataFolderField);
  c.move_folder = make_button(1055, {214, 325, 70, 22}, 342, 343, kButtonText);
  connect(c.move_folder, &QAbstractButton::clicked, this, &CSettingDlg::OnBnClickedMoveFolder);

  // Account page.
  c.account_text = make_static(1137, {30, 204, 420, 20});
  c.change_password = new CLinkButtonCtrl(this);
  c.change_password->setObjectName(QStringLiteral("1063"));
  c.change_password->setGeometry(30, 230, 60, 14);
  c.change_password->SetTextColor(kLinkText);
  c.change_password->SetUnderline(false);
  c.change_password->SetHandCursor(true);
  // The address stays empty until an account reply has filled it in, and is emptied again when no
  // web host is known. It is read at the moment of the click, so the link follows the latest
  // reply.
  connect(c.change_password, &QAbstractButton::clicked, this, [this] {
    if (!page_.change_password_address.isEmpty())
      OpenAddress(page_.change_password_address.toStdString());
  });
  c.switch_account = make_button(1135, {30, 256, 100, 26}, 340, 341, kAccountButtonText);
  connect(c.switch_account, &QAbstractButton::clicked, this,
          [this] { OnCommand(ID_SWITCH_ACCOUNT); });
  c.wake_label = make_static(1167, {30, 305, 340, 18});
  c.wake_up = make_button(1155, {364, 301, 100, 26}, 340, 341, kAccountButtonText);
  connect(c.wake_up, &QAbstractButton::clicked, this, &CSettingDlg::OnBnClickedWakeUp);

  if (languages_ != nullptr)
    c.move_folder->setToolTip(Text(languages_, "UI", "SETTING_HELP") +
                              Text(languages_, "UI", "SETTING_HELP2"));
  // The sync page: a child in the page area, shown by its page button.
  sync_dlg_ = new CSyncDlg(languages_, ui_data_, config_, this);
  sync_dlg_->move(5, SettingPageControls::kPageAreaTop + 5);
  sync_dlg_->hide();
  // Must be set before the next two calls. Both go through Pages(), which would otherwise start
  // PreparePages again from inside itself without end.
  pages_built_ = true;
  _ApplyLanguage();
  // The window opens at the share page.
  OnPageShare();
}

// The way to the controls for the window's own methods: the first caller, whichever it is,
// triggers the building. It creates widgets, so it may be called on the window's thread only. Code
// that must not cause the building, such as OnLanguageChanged, tests pages_built_ and uses page_
// directly.
SettingPageControls& CSettingDlg::Pages() {
  if (!pages_built_) PreparePages();
  return page_;
}

SettingPageControls& CSettingDlg::PageControls() { return Pages(); }

void CSettingDlg::setVisible(bool visible) {
  // The pages are built when the window is first shown (or drawn), not at the start: most
  // starts show the tray icon or the login dialog only. Before the show, so that its children
  // are shown with it.
  if (visible) {
    Pages();
    if (banner_wanted_) _ShowBanner();
  }
  CDiyDialog::setVisible(visible);
}

// ---- Showing a page.

void CSettingDlg::ShowPage(int page_id) {
  Controls& c = Pages();
  const auto at = std::find(Controls::kPageIds.begin(), Controls::kPageIds.end(), page_id);
  const size_t index = static_cast<size_t>(at - Controls::kPageIds.begin());
  // A click on the page already open ends here, so it neither flickers nor asks the service for
  // the same data again. The transfer log and the account details are loaded only on a change to
  // their page.
  if (c.page_buttons[index]->Selected()) return;
  SetBackgroundImage(kBackgroundImageId);
  SetExtraImage(page_id == Controls::kPageGeneral);
  for (size_t i = 0; i < c.page_buttons.size(); ++i) c.page_buttons[i]->SetSelected(i == index);
  // Replies that arrive later look at this value to learn whether their page is still in front, so
  // it has to be set before the requests below are started.
  c.selected_page = page_id;

  const std::vector<QWidget*> share = {c.share_tip, c.share_list, c.delete_share, c.add_share};
  const std::vector<QWidget*> general = {
      c.autostart,   c.start_label, c.language_label, c.language, c.folder_label,
      c.folder_edit, c.move_folder, c.startup_title,  c.language_title, c.auto_sort,
      c.sort_label};
  const std::vector<QWidget*> transfer = {c.trans_list};
  const std::vector<QWidget*> account = {c.account_text, c.change_password, c.switch_account,
                                         c.wake_up, c.wake_label};
  auto show_all = [](const std::vector<QWidget*>& widgets, bool on) {
    for (QWidget* widget : widgets) widget->setVisible(on);
  };
  // Hide first, so that nothing of two pages shows at once.
  show_all(share, false);
  show_all(general, false);
  show_all(transfer, false);
  show_all(account, false);
  if (page_id == Controls::kPageShare) show_all(share, true);
  if (page_id == Controls::kPageGeneral) show_all(general, true);
  if (page_id == Controls::kPageTransfer) show_all(transfer, true);
  if (page_id == Controls::kPageAccount) show_all(account, true);
  // Only the part below the page buttons is redrawn. The buttons take care of themselves when
  // their selected state changes.
  update(QRect(0, Controls::kPageAreaTop, width(), height() - Controls::kPageAreaTop));

  if (page_id == Controls::kPageTransfer) {
    // Rows are added one by one as log entries come in, so the old ones have to go first or
    // reopening the page would list the same transfers again. Without a service the list simply
    // stays empty.
    c.trans_list->clear();
    if (ui_data_ != nullptr) {
      IUIData* ui = ui_data_;
      bridge_.RunRequest([ui] { ui->GetTransLog(); },
                         [this] { emit PageWorkDone(QStringLiteral("GetTransLog")); });
    }
  } else if (page_id == Controls::kPageAccount) {
    _ShowAccountInfo();
  }
  // The sync page is a single child window with its own controls, so it is shown or hidden as a
  // whole and does not appear in the lists above.
  if (sync_dlg_ != nullptr) sync_dlg_->setVisible(page_id == Controls::kPageSync);
}

void CSettingDlg::OnPageAccount() { ShowPage(Controls::kPageAccount); }
void CSettingDlg::OnPageShare() { ShowPage(Controls::kPageShare); }
void CSettingDlg::OnPageTransfer() { ShowPage(Controls::kPageTransfer); }
void CSettingDlg::OnPageSync() { ShowPage(Controls::kPageSync); }

// Refreshes both check boxes on each call, even when the page is already open, and does the rest
// only on a real change to the page.
void CSettingDlg::OnPageGeneral() {
  Controls& c = Pages();
  // The box shows the stored state with the user's unconfirmed click laid over it: "not equal"
  // flips the value when the toggle is set. With an autostart entry present and one click made,
  // true != true gives an unchecked box, which is what the user left there.
  c.autostart->setChecked(HasAutostartEntry() != c.autostart_toggled);
  if (ui_data_ != nullptr) {
    IUIData* ui = ui_data_;
    bridge_.RunRequest(
        [ui] {
          bool on = false;
          ui->GetAutoTiding(on);
          return on;
        },
        [this](bool on) {
          Controls& c = Pages();
          // The toggle is read when the reply arrives, not when the request was sent. A click made
          // while waiting is therefore kept: if the service says on and the user has just clicked
          // once, the box ends up unchecked.
          c.auto_sort->setChecked(on != c.auto_sort_toggled);
          emit PageWorkDone(QStringLiteral("GetAutoTiding"));
        });
  } else {
    c.auto_sort->setChecked(c.auto_sort_toggled);
  }
  // Leaves the language choice and the folder text alone while the page is open; they are filled
  // in on arrival at the page.
  if (c.selected_page == Controls::kPageGeneral) return;
  ShowPage(Controls::kPageGeneral);
  c.folder_edit->setGeometry(kDataFolderField);
  if (languages_ != nullptr) c.language->setCurrentIndex(languages_->GetLanguage());
  c.folder_edit->setText(CVDUtil::TrimTrailingBackslash(data_folder_));
}

// ---- Paint and texts.

void CSettingDlg::paintEvent(QPaintEvent* event) {
  Controls& c = Pages();
  if (!c.texts_applied) _ApplyLanguage();
  const bool english = languages_ != nullptr && languages_->GetLanguage() == kEnglish;
  // The width follows the text so that the label is neither cut nor leaves a wide clickable area.
  // Resizing a widget to the size it already has does nothing, so doing this on each paint does
  // not lead to another paint.
  c.autostart->resize(c.autostart->FitWidth(english ? 220 : 105), c.autostart->height());
  c.auto_sort->resize(c.auto_sort->FitWidth(english ? 195 : 140), c.auto_sort->height());
  CDiyDialog::paintEvent(event);
}

// Sets fonts and texts on the controls, then sizes the ones that depend on their text. It can run
// any number of times, as it replaces texts and refills the combo box instead of adding to them.
void CSettingDlg::_ApplyLanguage() {
  Controls& c = Pages();
  if (languages_ == nullptr) return;
  // If the texts were not loaded, loading is started and the flag stays false, so the next paint
  // comes back here and applies them again. Setting the flag in both cases could leave the window
  // with whatever texts were available on the first try.
  if (languages_->IsLoaded()) c.texts_applied = true;
  else languages_->InitLanguage();
  ILanguages* l = languages_;
  auto font = [this, l](const char* key) { return CreateLangFont(key, false, this, l); };
  auto ui = [l](const char* key) { return l->GetText("UI", key); };

  for (size_t i = 0; i < std::size(kPageButtons); ++i) {
    c.page_buttons[i]->SetFont(font(kPageButtons[i].font));
    c.page_buttons[i]->SetText(ui(kPageButtons[i].text));
  }
  struct ButtonText {
    CColorButton* button;
    const char* font;
    const char* key;
  };
  const ButtonText buttons[] = {
      {c.ok, "FONT_LOGIN_LOGIN", "SETTING_BUTTON_OK"},
      {c.cancel, "FONT_LOGIN_LOGIN", "SETTING_BUTTON_CANCEL"},
      {c.add_share, "FONT_SETTING_BUTTON", "SETTING_BUTTON_ADD"},
      {c.delete_share, "FONT_SETTING_BUTTON", "SETTING_BUTTON_DELETE"},
      {c.move_folder, "FONT_SETTING_BUTTON", "SETTING_BUTTON_MOVEFOLDER"},
      {c.switch_account, "FONT_SETTING_BUTTON", "SETTING_BUTTON_SWITCH_ACCOUNT"},
      {c.wake_up, "FONT_SETTING_STATUS", "SETTING_BUTTON_WAKEUP"},
      {c.autostart, "FONT_SETTING_STATUS", "SETTING_CHECKBOX_AUTOSTART"},
      {c.auto_sort, "FONT_SETTING_STATUS", "SETTING_CHECKBOX_AUTOSORT"},
  };
  // The font is set before the text, and the fitting comes after the loop, since FitWidth measures
  // the text in the button's current font.
  for (const ButtonText& b : buttons) {
    b.button->SetFont(font(b.font));
    b.button->SetText(ui(b.key));
  }
  struct StaticText {
    CDiyStatic* label;
    const char* font;
    const char* key;
  };
  const StaticText statics[] = {
      {c.language_label, "FONT_SETTING_STATUS", "SETTING_STATIC_LANGUAGESET"},
      {c.folder_label, "FONT_SETTING_STATUS", "SETTING_STATIC_DATAFOLDER"},
      {c.startup_title, "FONT_SETTING_STATUS", "SETTING_STATIC_SETTING1"},
      {c.start_label, "FONT_SETTING_STATUS", "SETTING_STATIC_START"},
      {c.language_title, "FONT_SETTING_STATUS", "SETTING_STATIC_SETTING2"},
      {c.sort_label, "FONT_SETTING_STATUS", "SETTING_STATIC_SORTPHOTOS"},
      {c.wake_label, "FONT_SETTING_STATUS", "SETTING_STATIC_WAKEUP"},
      {c.share_tip, "FONT_SETTING_STATUS", "SETTING_STATIC_SHARE_TIP"},
  };
  for (const StaticText& s : statics) {
    s.label->SetFont(font(s.font));
    s.label->SetText(ui(s.key));
  }
  c.account_text->SetFont(font("FONT_SETTING_BUTTON"));
  c.change_password->SetFont(font("FONT_LOGIN_REGISTER"));
  c.change_password->setText(ui("SETTING_LINK_CHANGEPASSWORD"));
  c.change_password->resize(ChangePasswordWidth(c, l->GetLanguage() == kEnglish), 14);
  c.folder_edit->setFont(font("FONT_SETTING_EDIT"));
  c.language->SetFont(font("FONT_SETTING_EDIT"));

  c.share_list->setFont(font("FONT_SETTING_STATUS"));
  c.share_list->Header().SetFont(font("FONT_SETTING_STATUS"));
  // The titles go to two places, the tree widget's own header item and the custom header. A new or
  // renamed column has to be changed in both, or the two disagree.
  c.share_list->setHeaderLabels({ui("SETTING_LISTBOX_FOLDER"), ui("SETTING_LISTBOX_PATH")});
  c.share_list->Header().SetColumnText(0, ui("SETTING_LISTBOX_FOLDER"));
  c.share_list->Header().SetColumnText(1, ui("SETTING_LISTBOX_PATH"));
  c.trans_list->setFont(font("FONT_SETTING_STATUS"));
  const QStringList trans_titles = {ui("SETTING_LISTBOX_TRANS_FILENAME"),
                                    ui("SETTING_LISTBOX_TRANS_SIZE"),
                                    ui("SETTING_LISTBOX_TRANS_TIME")};
  c.trans_list->setHeaderLabels(trans_titles);
  if (auto* header = qobject_cast<CVDHeaderCtrl*>(c.trans_list->header())) {
    header->SetFont(font("FONT_SETTING_STATUS"));
    for (int column = 0; column < trans_titles.size(); ++column)
      header->SetColumnText(column, trans_titles[column]);
  }

  {
    // Clearing and refilling changes the current index several times. The blocker keeps the combo
    // box from announcing these steps as if something had been chosen. The order of the keys is
    // the order of the language numbers, because the index is passed to SetLanguage and set from
    // GetLanguage without conversion: index 1 must be English.
    const QSignalBlocker quiet(c.language);
    c.language->clear();
    for (const char* key :
         {"LANGUAGE_CHINESESIMPLIFIED", "LANGUAGE_ENGLISH", "LANGUAGE_CHINESETRAD"})
      c.language->InsertItem(-1, l->GetText("LANGUAGE", key));
    c.language->setMaxVisibleItems(8);
    c.language->setCurrentIndex(l->GetLanguage());
  }
  // Has to come after all button texts are set, as the widths are measured from them.
  FitButtonsToTexts(c);
  if (sync_dlg_ != nullptr) sync_dlg_->ApplyLanguage();
}

// ---- Share list and transfer log from the service.

void CSettingDlg::OnShareItem(const std::string& folder) {
  AddFolderRow(CVDUtil::AnsiToWString(folder), *Pages().share_list->model(), -1);
}

void CSettingDlg::OnTransLogItem(const TransLogItem& item) { _AddTransferRow(item); }

// Adds one entry at the top, so the entry received last is shown first. An entry without a file
// name is left out.
void CSettingDlg::_AddTransferRow(const TransLogItem& item) {
  const QString size = FormatTransferSize(item.size);
  if (item.file.empty()) return;
  const QString path = CVDUtil::AnsiToWString(item.file);
  const int image = item.type == 2 ? 408 : item.type == 0 ? 296 : 297;
  auto* row = new QTreeWidgetItem();
  // The last suffix is cut off and earlier dots stay: "trip.day1.jpg" is shown as "trip.day1". The
  // directory is not shown either.
  row->setText(0, QFileInfo(path).completeBaseName());
  row->setIcon(0, LoadPngIcon(image));
  // The picture number is kept with the row because an icon alone does not tell which resource it
  // was made from.
  row->setData(0, Qt::UserRole, image);
  row->setText(1, size);
  row->setText(2, CVDUtil::AnsiToWString(item.time));
  Pages().trans_list->insertTopLevelItem(0, row);
}

void CSettingDlg::ClearShareList() { Pages().share_list->clear(); }

// ---- Share page.

QString CSettingDlg::PickFolder(const QString& title) {
  if (folder_picker_) return folder_picker_(title);
  return QFileDialog::getExistingDirectory(this, title, QDir::homePath());
}

// Checks the chosen folder, shows it in the list at once and notes the change. The service hears
// of it only on OK, so Cancel can still undo it.
void CSettingDlg::OnBnClickedAddShare() {
  const QString path = PickFolder(Text(languages_, "OTHER", "OTHER_SELECTFLODER"));
  if (path.isEmpty()) return;
  if (HasLineBreak(path.toLocal8Bit().toStdString())) {
    // The folder list travels as lines: such a name would share other folders.
    CDiyMessageBox::Show(MB_OK, languages_,
                         Text(languages_, "MESSAGEBOX", "MSGBOX_PATH_LINEBREAK"),
                         Text(languages_, "UI", "DIALOG_TITLE"));
    return;
  }
  if (IsRootPath(path)) {
    CDiyMessageBox::Show(MB_OK, languages_, Text(languages_, "MESSAGEBOX", "MSGBOX_SHAREROOTPATH"),
                         Text(languages_, "UI", "DIALOG_TITLE"));
    return;
  }
  Controls& c = Pages();
  // The row function decides whether the folder is new: -1 leads to the message that it is already
  // shared, and only 1 makes a pending change. With any other result nothing was added that would
  // have to be sent, and the user is not told.
  switch (AddFolderRow(path, *c.share_list->model(), -1)) {
    case -1:
      CDiyMessageBox::Show(MB_OK, languages_,
                           Text(languages_, "MESSAGEBOX", "MSGBOX_SHARESAMEFOLDER"),
                           Text(languages_, "UI", "DIALOG_TITLE"));
      break;
    case 1:
      c.pending.push_back({PendingShareChange::kAdd, path.toLocal8Bit().toStdString(), -1});
      break;
    default:
      break;
  }
  c.add_share->update();
}

void CSettingDlg::OnBnClickedDeleteShare() {
  Controls& c = Pages();
  CVDListCtrl& list = *c.share_list;
  const QString data_folder = CVDUtil::TrimTrailingBackslash(data_folder_);
  // Goes from the last row to the first, because removing a row moves the ones below it up. With
  // rows 1 and 3 selected, row 3 goes first and row 1 keeps its number; upwards, the second
  // selected row would be at 2 by the time its turn came.
  for (int row = list.topLevelItemCount() - 1; row >= 0; --row) {
    QTreeWidgetItem* item = list.topLevelItem(row);
    if (!item->isSelected()) continue;
    // The path is copied out before the row is removed, since the item does not outlive its row
    // and the path is still needed for the pending change.
    const QString path = item->text(1).left(259);
    // The data folder stays shared: the phone's uploads go there.
    if (!data_folder.isEmpty() && path == data_folder) continue;
    RemoveFolderRow(path, *list.model());
    c.pending.push_back({PendingShareChange::kRemove, path.toLocal8Bit().toStdString(), row});
  }
  // Called directly so that the Delete button reflects what is left of the selection, for example
  // when only the data folder's row was selected and stayed.
  OnShareListClick();
}

void CSettingDlg::OnShareListClick() {
  Controls& c = Pages();
  c.delete_share->setEnabled(!c.share_list->selectedItems().isEmpty());
  c.delete_share->update();
}

void CSettingDlg::OnShareListDblClk(int row) {
  QTreeWidgetItem* item = Pages().share_list->topLevelItem(row);
  if (item == nullptr) return;
  const QString path = item->text(1);
  if (path.isEmpty() || path.endsWith(u'/')) return;
  // Building the address from a local file escapes characters such as "#" or "%" in folder names,
  // which would otherwise be read as parts of a URL. The closing slash marks it as a directory.
  QDesktopServices::openUrl(QUrl::fromLocalFile(path + u'/'));
}

void CSettingDlg::OnShareListRClick() {
  Controls& c = Pages();
  if (c.share_list->topLevelItemCount() == 0 && c.delete_share->isEnabled()) {
    c.delete_share->setEnabled(false);
    c.delete_share->update();
  }
}

// ---- OK and Cancel.

void CSettingDlg::_ApplySettings() {
  Controls& c = Pages();
  std::vector<std::string> add, remove;
  FoldShareChanges(c.pending, add, remove);
  const bool send_shares = (!add.empty() || !remove.empty()) && ui_data_ != nullptr;
  // The original list of clicks is kept, not the folded result, because it may have to be merged
  // with later clicks and folded again after a failure.
  std::vector<PendingShareChange> sent = std::move(c.pending);
  c.pending.clear();
  // Autostart is a matter of this machine and needs no service, so it is handled before the test
  // for one. It is written only after an odd number of clicks, when the box really differs from
  // the stored state.
  if (c.autostart_toggled) {
    _SetAutoStart(c.autostart->isChecked(), true);
    c.autostart_toggled = false;
  }
  if (ui_data_ == nullptr) return;
  // The share changes and the photo-sorting switch go out together, so that a service that is
  // gone gives one message; what it did not take stays on the page for another OK.
  IUIData* ui = ui_data_;
  const bool on = c.auto_sort->isChecked();
  const bool sort_toggled = std::exchange(c.auto_sort_toggled, false);
  // Remembered so that the reply can tell whether Cancel was pressed in between. A counter also
  // notices a Cancel that was followed by further edits, which a simple flag reset by those edits
  // would miss.
  const unsigned cancels = c.cancels;
  bridge_.RunRequest(
      [ui, add, remove, send_shares, on] {
        // With nothing to send, the shares count as accepted, so the reply does not put anything
        // back for them. SetShare reports success as true, SetAutoTiding as 0.
        const bool shares_ok = !send_shares || ui->SetShare(&add, &remove);
        const bool sort_ok = ui->SetAutoTiding(on) == 0;
        return std::make_pair(shares_ok, sort_ok);
      },
      [this, send_shares, sent = std::move(sent), sort_toggled, cancels](std::pair<bool, bool> ok) {
        if (send_shares) emit PageWorkDone(QStringLiteral("SetShare"));
        emit PageWorkDone(QStringLiteral("SetAutoTiding"));
        // A Cancel since then has put the page back to the service's own state.
        Controls& c = Pages();
        if ((ok.first && ok.second) || ending_ || cancels != c.cancels) return;
        // The refused changes go in front of the ones made since, because folding lets the later
        // change win. If adding A was refused and the user has removed A meanwhile, the list reads
        // add A, remove A and folds to a removal.
        if (!ok.first) c.pending.insert(c.pending.begin(), sent.begin(), sent.end());
        // Combines the refused toggle with clicks made since. One refused click plus one new click
        // gives true != true, so false: the box is back at the service's state and there is
        // nothing left to send.
        if (!ok.second) c.auto_sort_toggled = c.auto_sort_toggled != sort_toggled;
        // OK has already hidden the window, so it is brought back for the user to see the edits
        // that are still open next to the message.
        show();
        CDiyMessageBox::Show(MB_OK, languages_,
                             Text(languages_, "MESSAGEBOX", "MSGBOX_SETTINGS_NOT_SAVED"),
                             Text(languages_, "UI", "DIALOG_TITLE"));
      });
}

void CSettingDlg::OnBnClickedOk() {
  _ApplySettings();
  hide();
}

// Drops the unconfirmed edits. The share list has to be emptied and asked for again, since adding
// and deleting changed its rows directly and the pending list is not played back.
void CSettingDlg::OnBnClickedCancel() {
  Controls& c = Pages();
  c.autostart_toggled = false;
  c.auto_sort_toggled = false;
  // Tells the reply to an OK still under way not to put its refused edits back onto the page.
  ++c.cancels;
  ClearShareList();
  c.pending.clear();
  if (ui_data_ != nullptr) {
    IUIData* ui = ui_data_;
    bridge_.RunRequest([ui] { ui->GetShare(); },
                       [this] { emit PageWorkDone(QStringLiteral("GetShare")); });
  }
  hide();
}

// ---- General page.

void CSettingDlg::OnAutoStartClicked() {
  Controls& c = Pages();
  c.autostart_toggled = !c.autostart_toggled;
}
void CSettingDlg::OnAutoSortClicked() {
  Controls& c = Pages();
  c.auto_sort_toggled = !c.auto_sort_toggled;
}

void CSettingDlg::OnCbnSelchangeLanguage(int index) {
  if (index < 0 || languages_ == nullptr) return;
  languages_->SetLanguage(index);
  // The number is read back after setting it, and the steps below use that result instead of the
  // index, so the settings, the language file record and the skin agree with what the language
  // object really holds.
  const int language = languages_->GetLanguage();
  if (config_ != nullptr) config_->SetLanguage(std::to_string(language));
  LanguageFileRecord& file = GetLanguageFile();
  file.language = language;
  SetLanguageFileName(LanguageFileName(language), file);
  // A missing skin is only logged. The language is already set and stored by then, so the change
  // stands even if the pictures could not be loaded.
  if (!LoadSkin(QString::fromStdString(InstallFolder(true)), language))
    VDLOG_WARNING("CSettingDlg::OnCbnSelchangeLanguage: no skin for language %d", language);
  if (share_wnd_ != nullptr) share_wnd_->PostReloadShares();
  update();
  if (!data_folder_.isEmpty() && ui_data_ != nullptr) {
    IUIData* ui = ui_data_;
    bridge_.RunRequest([ui] { ui->RefreshShareFolder(); }, [] {});
  }
}

// Marks the texts as outdated and lets the next paint apply them, so several changes in a row cost
// one pass. The tooltip is set here because _ApplyLanguage does not touch it.
void CSettingDlg::OnLanguageChanged() {
  // Pages not built yet take the language when they are.
  if (pages_built_) {
    page_.texts_applied = false;
    page_.move_folder->setToolTip(Text(languages_, "UI", "SETTING_HELP") +
                                  Text(languages_, "UI", "SETTING_HELP2"));
  }
  _RefreshBanner();
  update();
}

void CSettingDlg::OnBnClickedMoveFolder() {
  Controls& c = Pages();
  // The folder dialog and the message boxes handle events while they are open, so a second click
  // could enter here during the first. The flag stays set until the whole dialogue is over, and
  // each path through the checks below reaches the line that clears it.
  if (c.moving) return;
  c.moving = true;
  auto box = [this](const char* key) {
    return CDiyMessageBox::Show(MB_OK, languages_, Text(languages_, "MESSAGEBOX", key),
                                Text(languages_, "UI", "DIALOG_TITLE"));
  };
  const QString chosen = PickFolder(Text(languages_, "OTHER", "OTHER_SELECTFLODER"));
  // Leaves out both a cancelled dialog, which gives an empty path, and the bare root "/", which
  // has a length of one.
  if (chosen.size() > 1) {
    const QString folder = JoinPath(chosen, QStringLiteral("Vardel"));
    const QString current = CVDUtil::TrimTrailingBackslash(data_folder_);
    const QString target = CVDUtil::TrimTrailingBackslash(folder);
    if (HasLineBreak(folder.toLocal8Bit().toStdString())) {
      // The checks run from the most specific to the most general. Equality comes before the
      // inside test, as that test also accepts equal paths and would give the wrong message. If N
      // is the fixed folder name and the data lies in /d/N, choosing /d gives the target /d/N and
      // a conflict, while choosing /d/N gives /d/N/N, a move into itself. Only when no check
      // objects is the user asked to confirm.
      box("MSGBOX_PATH_LINEBREAK");
    } else if (current == target) {
      box("MSGBOX_MOVEFOLDER_CONFLICT");
    } else if (!current.isEmpty() && IsInside(target, current)) {
      box("MSGBOX_MOVEFOLDER_RECURSE");
    } else if (!IsOutsideSystemFolders(chosen)) {
      box("MSGBOX_MOVEFOLDER_FAILED");
    } else if (CDiyMessageBox::Show(MB_OKCANCEL, languages_,
                                    Text(languages_, "MESSAGEBOX", "MSGBOX_MOVEFOLDER_NOTICE"),
                                    Text(languages_, "UI", "DIALOG_TITLE")) == IDOK) {
      // The field shows the new folder only if the move went through; otherwise it is set back to
      // the folder in use.
      c.folder_edit->setText(_MoveDataFolder(folder) ? folder : current);
    }
  }
  c.moving = false;
  c.move_folder->update();
}

// Runs on the window's thread: the move shows its own progress and can be cancelled there.
bool CSettingDlg::_MoveDataFolder(const QString& folder) {
  if (ui_data_ == nullptr) return false;
  const int result = ui_data_->SetDefShare(folder.toLocal8Bit().toStdString());
  auto box = [this](const char* key) {
    CDiyMessageBox::Show(MB_OK, languages_, Text(languages_, "MESSAGEBOX", key),
                         Text(languages_, "UI", "DIALOG_TITLE"));
  };
  switch (result) {
    case 0:
    case 1: break;
    // This is a message, not a failure: the case goes on to the code below, because the new folder
    // is in use and only removing the old one did not succeed. The codes after it return false and
    // keep the old folder.
    case -2: box("MSGBOX_MOVEFOLDER_FAILED_DEL"); break;
    case -1: box("MSGBOX_MOVEFOLDER_FAILED_COPY"); return false;
    case 1223: box("MSGBOX_MOVEFOLDER_CANCELED"); return false;
    default: box("MSGBOX_MOVEFOLDER_FAILED"); return false;
  }
  // The old row is looked up by data_folder_, so it has to be removed before that field takes the
  // new path. The new row is added without a pending change, as the service has made the switch
  // itself.
  RemoveFolderRow(CVDUtil::TrimTrailingBackslash(data_folder_), *Pages().share_list->model());
  data_folder_ = folder;
  if (!data_folder_.isEmpty()) ui_data_->RefreshShareFolder();
  AddFolderRow(data_folder_, *Pages().share_list->model(), -1);
  return true;
}

// ---- Data folder bookkeeping at login.

void CSettingDlg::_CreateMediaFolders(const QString& folder) {
  if (!data_folder_.isEmpty())
    RemoveFolderRow(CVDUtil::TrimTrailingBackslash(data_folder_), *Pages().share_list->model());
  data_folder_ = folder;
  const QString path = CVDUtil::TrimTrailingBackslash(folder);
  if (path.isEmpty()) return;
  // The same paths the request object sends to the service: inside the data folder, joined with
  // "/" (the folders lie on this machine, whatever system type the service reports).
  const DefShareInfo paths = BuildDefSharePaths(path.toLocal8Bit().toStdString());
  // Entry 0 of the built paths is skipped: media folder 0 takes entry 1, folder 1 takes entry 2
  // and so on. BuildDefSharePaths therefore has to return at least one entry more than there are
  // media folders.
  for (size_t i = 0; i < media_folders_.size(); ++i)
    media_folders_[i] = CVDUtil::AnsiToWString(paths[i + 1]);
  _CreateMissingFolders();
}

void CSettingDlg::_CreateMissingFolders() {
  // Video, document, music, picture; the instant-upload folder is made by the service.
  for (int i : {2, 3, 1, 0}) {
    // Existing folders are left as they are. If something other than a folder has the name, the
    // test fails, mkpath cannot create it and the error is logged; the loop then goes on with the
    // remaining folders.
    if (media_folders_[i].isEmpty() || QFileInfo(media_folders_[i]).isDir()) continue;
    if (!QDir().mkpath(media_folders_[i]))
      VDLOG_ERROR("CSettingDlg::_CreateMissingFolders: %s cannot be made",
                  media_folders_[i].toUtf8().constData());
  }
}

// ---- Account page.

void CSettingDlg::_ShowAccountInfo() {
  if (ui_data_ == nullptr) return;
  IUIData* ui = ui_data_;
  bridge_.RunRequest(
      [ui] {
        LoginRecord record;
        ui->GetLogOnInfo(record);
        return record;
      },
      [this](LoginRecord record) {
        Controls& c = Pages();
        const std::string& account = record.account;
        // An account name counts as a login only if it looks like a mail address. Anything else,
        // an empty name included, shows the page as not logged in, with the switch button offering
        // a login.
        const bool logged_in = account.size() > 1 && CVDUtil::IsValidEmail(account);
        if (logged_in) {
          c.account_text->SetText(Text(languages_, "UI", "SETTING_STATIC_ACCOUNT") +
                                  QString::fromLocal8Bit(account.c_str()));
          c.switch_account->SetText(Text(languages_, "UI", "SETTING_BUTTON_SWITCH_ACCOUNT"));
          const QString host = QString::fromStdString(pages_.web_host);
          // The account is encoded because characters such as "&" or "+" have a meaning of their
          // own in the query part of an address.
          c.change_password_address =
              host.isEmpty() ? QString()
                             : host + QStringLiteral("/changepwd.html?MAIL=") +
                                   CVDUtil::UrlEncode(QString::fromLocal8Bit(account.c_str()));
          const bool english = languages_ != nullptr && languages_->GetLanguage() == kEnglish;
          // The text keeps its whole width where the language's text is longer.
          c.change_password->resize(ChangePasswordWidth(c, english), 14);
          // Without the web host the link would open nothing: greyed, and it says why.
          c.change_password->setEnabled(!c.change_password_address.isEmpty());
          c.change_password->SetHandCursor(c.change_password->isEnabled());
          c.change_password->setToolTip(c.change_password->isEnabled()
                                            ? QString()
                                            : Text(languages_, "TOOLTIP", "TOOLTIP_NOADDRESS"));
          // The reply may come after the user has gone to another page. Showing the link without
          // this test would place it on top of that page's controls.
          c.change_password->setVisible(c.selected_page == Controls::kPageAccount);
        } else {
          c.account_text->SetText(Text(languages_, "UI", "SETTING_STATIC_NOTLOGGEDIN"));
          c.switch_account->SetText(Text(languages_, "UI", "SETTING_BUTTON_LOGIN"));
          // ShowPage has made the link visible together with the rest of the page, so it has to be
          // hidden again when there is no account whose password could be changed.
          c.change_password->hide();
        }
        update(QRect(0, Controls::kPageAreaTop, width(), height() - Controls::kPageAreaTop));
        emit PageWorkDone(QStringLiteral("GetLogOnInfo"));
      });
}

// ---- Wake-up.

void CSettingDlg::OnBnClickedWakeUp() {
  // pkexec waits for the user's answer: off the window's thread.
  WakeOnLanTools tools = wake_tools_;
  bridge_.RunRequest(
      [tools] {
        std::vector<WakeOnLanStep> steps;
        const bool listed = SetWakeOnLan(tools, *GuiElevatedRunner(), steps);
        // The flag tells whether the adapters could be listed at all. It travels with the steps
        // because an empty list alone would not say why it is empty.
        return std::make_pair(listed, steps);
      },
      [this](std::pair<bool, std::vector<WakeOnLanStep>> outcome) {
        if (!outcome.first) VDLOG_WARNING("CSettingDlg::_SetWakeOnLan: no network adapters");
        for (const WakeOnLanStep& step : outcome.second) {
          const char* how = step.kind == WakeOnLanStep::Kind::kNetworkManager ? "NetworkManager"
                            : step.kind == WakeOnLanStep::Kind::kEthtool      ? "ethtool"
                                                                              : "skipped";
          if (step.ok) VDLOG_INFO("wake-on-LAN on %s: %s", step.adapter.c_str(), how);
          else VDLOG_WARNING("wake-on-LAN on %s: %s, %s", step.adapter.c_str(), how,
                             step.reason.c_str());
        }
        emit PageWorkDone(QStringLiteral("SetWakeOnLan"));
        // The user is told what came of it: "prepared" only when every adapter was set.
        const char* key = "MSGBOX_WAKEUP_NOTICE";
        QStringList not_set;
        switch (SummarizeWakeOnLan(outcome.first, outcome.second)) {
          case WakeOnLanOutcome::kDone: break;
          case WakeOnLanOutcome::kNoAdapter: key = "MSGBOX_WAKEUP_NOADAPTER"; break;
          case WakeOnLanOutcome::kNoTool: key = "MSGBOX_WAKEUP_NOTOOL"; break;
          case WakeOnLanOutcome::kPartly:
          case WakeOnLanOutcome::kFailed:
            key = "MSGBOX_WAKEUP_FAILED";
            // Only the adapters that failed are named. If eth0 was set and wlan0 was not, the
            // message text is followed by "wlan0"; the reasons stand in the log alone.
            for (const WakeOnLanStep& step : outcome.second)
              if (!step.ok) not_set << QString::fromStdString(step.adapter);
            break;
        }
        QString text = Text(languages_, "MESSAGEBOX", key);
        if (!not_set.isEmpty()) text += ' ' + not_set.join(QStringLiteral(", "));
        CDiyMessageBox::Show(MB_OK, languages_, text, QStringLiteral("Vardel"));
        Pages().wake_up->update();
      });
}
