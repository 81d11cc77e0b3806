// The layout of every window built so far, in the three languages with the shipped language
// files and skins: no control reaches past its window's client area or into the main window's
// footer band, and no text is wider than its control, measured in the control's own font.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/app/folders.h"
#include "gui/app/languages.h"
#include "gui/widgets/color_button.h"
#include "gui/widgets/color_combobox.h"
#include "gui/widgets/diy_menu.h"
#include "gui/widgets/diy_message_box.h"
#include "gui/widgets/diy_static.h"
#include "gui/widgets/dui_message_box.h"
#include "gui/widgets/folder_list.h"
#include "gui/widgets/link_button.h"
#include "gui/widgets/path_field.h"
#include "gui/widgets/setting_button.h"
#include "gui/widgets/skin.h"
#include "gui/widgets/tray_icon.h"
#include "gui/widgets/window_messages.h"
#include "gui/windows/ap_dlg.h"
#include "gui/windows/connect_dlg.h"
#include "gui/windows/login_dlg.h"
#include "gui/windows/move_progress_dlg.h"
#include "gui/windows/register_account_dlg.h"
#include "gui/windows/setting_dlg.h"
#include "gui/windows/switch_account_dlg.h"
#include "gui/windows/wizard_dlg.h"
#include "tests/support/gui/fake_gui_platform.h"
#include "tests/support/gui/gui_files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Controls = SettingPageControls;

// The tolerance absorbs floating-point noise: 40.0000001 stays 40, while 40.01 becomes 41.
int Ceil(qreal width) { return int(std::ceil(width - 1e-6)); }

// The fractional width is rounded up, so a text of 52.3 pixels needs 53 and never passes in a
// control of 52.
int Advance(const QWidget& widget, const QString& text) {
  return Ceil(QFontMetricsF(widget.font()).horizontalAdvance(text));
}

// Pixels a control's text needs in the control's font, with what the control draws beside it;
// nothing for controls that wrap or shorten their text by design.
std::optional<int> TextNeed(const QWidget& w) {
  // The first cast that succeeds decides, so the special classes come before the general ones. A
  // CColorButton is also a QAbstractButton; the last branch would measure it by its text alone and
  // miss what it draws beside it.
  if (auto* b = qobject_cast<const CColorButton*>(&w)) return b->TextWidthNeeded();
  if (auto* l = qobject_cast<const CLinkButtonCtrl*>(&w)) return l->TextWidthNeeded();
  // The extra 20 pixels count as part of the need: a text of 60 pixels asks for a button of 80.
  if (auto* p = qobject_cast<const CSettingButton*>(&w)) return 16 + 4 + Advance(*p, p->text());
  if (auto* s = qobject_cast<const CDiyStatic*>(&w)) {
    // Wrapped text has no single line to measure and elided text shortens itself to fit, so a
    // width check would report failures that are none.
    if (s->StringFormat() & Qt::TextWordWrap || s->ElideMode() != Qt::ElideNone)
      return std::nullopt;
    return Advance(*s, s->Text());
  }
  // Only the entry now selected is measured; longer entries further down the list are not looked
  // at.
  if (auto* c = qobject_cast<const QComboBox*>(&w)) return Advance(*c, c->currentText()) + 20;
  if (auto* p = qobject_cast<const QPushButton*>(&w)) return Advance(*p, p->text()) + 8;
  if (auto* l = qobject_cast<const QLabel*>(&w)) {
    // An empty label gives nothing instead of 0, so that it does not count as a checked text in
    // CheckWindow.
    if (l->wordWrap() || l->text().isEmpty()) return std::nullopt;
    return Advance(*l, l->text());
  }
  if (qobject_cast<const QLineEdit*>(&w) != nullptr) return std::nullopt;  // shortened, tooltip
  // Reached only by buttons that no branch above has taken. Their bare text is measured, without
  // any margin.
  if (auto* a = qobject_cast<const QAbstractButton*>(&w)) return Advance(*a, a->text());
  return std::nullopt;
}

// The class name comes from the meta-object and the object name is in many windows the control's
// id, as in "1104", so a failure message points to one control.
std::string Name(const QWidget& w) {
  return std::string(w.metaObject()->className()) + " " + w.objectName().toStdString();
}

// isVisibleTo asks whether the child would show if the window did, so controls of a page that is
// switched off drop out. Controls without width or height have nothing to check.
bool ShownIn(const QWidget& child, const QWidget& window) {
  return child.isVisibleTo(&window) && child.width() > 0 && child.height() > 0;
}

// The checks of one window as it is shown now. footer_top: where the footer band starts (0:
// none); in_footer: the controls that belong in it.
void CheckWindow(QWidget& window, const char* what, int footer_top = 0,
                 const std::vector<const QWidget*>& in_footer = {},
                 const std::vector<const QWidget*>& skipped = {}) {
  // Every failure below carries this name; without it, the pages and dialogs of one test could not
  // be told apart.
  SCOPED_TRACE(what);
  QApplication::processEvents();
  window.grab();  // the first paint puts the language's texts in
  const QRect client = window.rect();
  int checked = 0;
  // The search goes through all levels, so controls inside page containers are checked too, not
  // only the window's direct children.
  for (QWidget* child : window.findChildren<QWidget*>()) {
    if (!ShownIn(*child, window)) continue;
    if (std::find(skipped.begin(), skipped.end(), child) != skipped.end()) continue;
    // Children of composite controls are that control's business.
    if (child->parentWidget() != &window &&
        qobject_cast<QAbstractScrollArea*>(child->parentWidget()->parentWidget()) != nullptr)
      continue;
    // A nested child's position is relative to its parent, so it is mapped first: a control at
    // (10, 5) in a page at (0, 40) is compared as (10, 45).
    const QRect at(child->mapTo(&window, QPoint(0, 0)), child->size());
    EXPECT_TRUE(client.contains(at)) << Name(*child) << " at " << at.x() << "," << at.y() << " "
                                     << at.width() << "x" << at.height();
    const bool footer_control =
        std::find(in_footer.begin(), in_footer.end(), child) != in_footer.end();
    // bottom() is the last row the control covers. With the band at 400, a control at 300 that is
    // 100 high ends at 399 and passes; one pixel more fails. Only direct children are compared,
    // and a footer_top of 0 switches the check off.
    if (footer_top > 0 && child->parentWidget() == &window && !footer_control)
      EXPECT_LT(at.bottom(), footer_top) << Name(*child) << " reaches into the footer band";
    if (const std::optional<int> need = TextNeed(*child)) {
      EXPECT_LE(*need, child->width()) << Name(*child) << " text needs " << *need;
      // Only controls with a measurable text are counted; the check after the loop relies on that.
      ++checked;
    }
    if (auto* tree = qobject_cast<QTreeWidget*>(child)) {
      // Column titles are not widgets of their own, so TextNeed does not see them. Each is
      // measured here in the header's font, with the inset counted on its left and right.
      const QTreeWidgetItem* titles = tree->headerItem();
      for (int column = 0; column < tree->columnCount(); ++column)
        EXPECT_LE(Advance(*tree->header(), titles->text(column)) + 2 * CVDHeaderCtrl::kTextInset,
                  tree->header()->sectionSize(column))
            << Name(*child) << " column " << column;
    }
  }
  // With no text measured, the width checks above would pass without having tested anything, so
  // that counts as a failure.
  EXPECT_GT(checked, 0) << "no control with a text";
}

// Reports success for each tray operation and does nothing, so the settings window can be built
// without a system tray.
class NoTray final : public ITrayShell {
 public:
  bool Notify(TrayOperation, const TrayIconData&) override { return true; }
};

// The parameter is the language number. The files are written once for the whole suite, while each
// test gets its own languages_ and loads the language and skin afresh in SetUp.
class LayoutTest : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    tree_ = std::make_unique<TempDir>();
    WriteGuiFiles(tree_->Path(), "");
    // The program path lies in the tree's bin folder, the same folder from which SetUp loads the
    // skin.
    SetProgramPath(tree_->Path() + "/bin/Vardel");
  }
  static void TearDownTestSuite() {
    // The path is cleared before the tree goes, so that it does not name a deleted folder in
    // between.
    SetProgramPath("");
    tree_.reset();
  }
  void SetUp() override {
    languages_.AddRef();
    languages_.SetLanguage(GetParam());
    // A fatal failure in SetUp keeps the test body from running, so no layout is measured with
    // missing texts or a missing skin.
    ASSERT_TRUE(languages_.IsLoaded());
    ASSERT_TRUE(LoadSkin(QString::fromStdString(tree_->Path() + "/bin"), GetParam()));
  }

  static std::unique_ptr<TempDir> tree_;
  FakeGuiPlatform platform_;
  CLanguages languages_;
};
std::unique_ptr<TempDir> LayoutTest::tree_;

// Indexed by the language number. The names become part of the test names, where only letters,
// digits and underscores are allowed.
const char* const kLanguageNames[] = {"simplified_chinese", "english", "traditional_chinese"};

TEST_P(LayoutTest, MainWindowPages) {
  // The tray and the services are declared before the window, so they are destroyed after it.
  NoTray tray;
  SettingDlgServices services;
  services.languages = &languages_;
  services.tray_shell = &tray;
  CSettingDlg window(services);
  window.SetCloseRequest(true);
  window.OnInitDialog();
  Controls& c = window.PageControls();
  // Added second, so it is row 1 of the share list, the row examined below. It also serves as the
  // long data folder on the general page.
  const QString long_path =
      "/home/user/Documents/Family archive/Holidays and trips/2023 summer at the lake/Photos";
  for (const QString& folder : {QString("/home/user/Vardel"), long_path})
    AddFolderRow(folder, *c.share_list->model(), -1);
  window.show();
  // The band is measured up from the bottom edge: a window 500 high with a band of 50 has it start
  // at 450.
  const int footer = window.height() - Controls::kFooterHeight;
  // These two belong in the band, so CheckWindow must not report them for reaching into it.
  const std::vector<const QWidget*> footer_controls = {c.ok, c.cancel};

  window.OnPageShare();
  CheckWindow(window, "share page", footer, footer_controls);
  // A path wider than its column shows both ends and tells the whole path as its tooltip.
  const QModelIndex path = c.share_list->model()->index(1, 1);
  const QString shown = c.share_list->ShownText(path);
  // The full path also begins with "/home/" and ends with "Photos", so the next check would accept
  // it. This line is what proves that the path was shortened.
  EXPECT_NE(shown, long_path);
  EXPECT_TRUE(shown.startsWith("/home/") && shown.endsWith("Photos")) << shown.toStdString();
  EXPECT_LE(Advance(*c.share_list, shown) + 2 * CVDHeaderCtrl::kTextInset,
            c.share_list->header()->sectionSize(1));

  window.OnPageTransfer();
  CheckWindow(window, "transfer page", footer, footer_controls);
  window.OnPageGeneral();
  c.folder_edit->setText(long_path);
  CheckWindow(window, "general page", footer, footer_controls);
  EXPECT_EQ(c.folder_edit->toolTip(), long_path);
  const QString field = DataFolderShown(*c.folder_edit);
  EXPECT_TRUE(field.startsWith("/home/") && field.endsWith("Photos")) << field.toStdString();
  // TextNeed leaves line edits out, so the shortened path is measured here. In a field 200 wide it
  // may take 196 pixels at most.
  EXPECT_LE(Advance(*c.folder_edit, field), c.folder_edit->width() - 4);

  window.OnPageAccount();
  // The line is filled as for a logged-in user, the translated label followed by an address, so
  // that its width is checked with real content.
  c.account_text->SetText(languages_.GetText("UI", "SETTING_STATIC_ACCOUNT") +
                          "someone@example.com");
  CheckWindow(window, "account page", footer, footer_controls);
  window.OnPageSync();
  CheckWindow(window, "sync page", footer, footer_controls);
  window.hide();
}

// Each block has its own scope, so one dialog is destroyed before the next is built.
TEST_P(LayoutTest, Dialogs) {
  {
    CLoginDlg dialog(&languages_);
    // Losing the focus puts the placeholders into the empty edits, as when the owner shows the
    // dialog.
    dialog.OnEnKillfocusEmailEdit();
    dialog.OnEnKillfocusPasswordEdit();
    dialog.show();
    dialog.grab();
    // Shown before the check, so that the error line is among the controls looked at.
    dialog.ShowErrorText(languages_.GetText("MESSAGEBOX", "MSGBOX_IDORPWERROR"));
    CheckWindow(dialog, "login dialog");
  }
  {
    ConnectRequest request;
    request.device_name = "Phone";
    request.second_text = "Home-WiFi";
    CConnectDlg dialog(&languages_);
    dialog.SetRequest(request);
    dialog.show();
    CheckWindow(dialog, "connection dialog");
  }
  {
    // A device name too long for the frame ends in "…" inside it and tells itself whole.
    ConnectRequest request;
    request.device_name = "Anna's phone with a name far longer than the dialog is wide";
    request.second_text = "Home-WiFi";
    CConnectDlg dialog(&languages_);
    dialog.SetRequest(request);
    dialog.show();
    CheckWindow(dialog, "connection dialog, long device name");
    const auto* sender =
        dialog.findChild<CDiyStatic*>(QStringLiteral("1104"));  // the sender line
    ASSERT_NE(sender, nullptr);
    const QString shown = sender->ShownText();
    // U+2026 is the single ellipsis character, not three dots. ShownText() gives the shortened
    // form, while Text() below keeps the whole sentence, which has to end with the last word of
    // the device name in each language.
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(Advance(*sender, shown), sender->width());
    EXPECT_TRUE(sender->Text().endsWith("wide"));
  }
  {
    // The first-run wizard's three steps, with a data folder too long for its field.
    CWizardDlg wizard(&languages_, nullptr);
    // Stands in for the folder dialog, which would otherwise wait for a user. The browse click
    // further down gets this path at once.
    wizard.SetFolderPicker([](const QString&) {
      return QStringLiteral("/home/someone/a folder with a long name/and another one");
    });
    wizard.show();
    wizard.findChild<QAbstractButton*>(QString::number(CWizardDlg::kOwnRadioId))->click();
    wizard.findChild<QAbstractButton*>(QString::number(CWizardDlg::kBrowseId))->click();
    CheckWindow(wizard, "wizard step 1");
    // The picked path does not contain "Vardel", so the ending expected below shows that the
    // wizard extends the picked folder before the field shortens it.
    const auto* field = wizard.findChild<CPathField*>(QString::number(CWizardDlg::kFolderEditId));
    ASSERT_NE(field, nullptr);
    // Both ends of the path are shown, its middle left out.
    EXPECT_TRUE(field->ShownText().startsWith("/home/") && field->ShownText().endsWith("Vardel"))
        << field->ShownText().toStdString();
    EXPECT_EQ(field->toolTip(), field->text());
    wizard.OnNext();
    CheckWindow(wizard, "wizard step 2");
    wizard.OnNext();
    CheckWindow(wizard, "wizard step 3");
  }
  {
    CMoveProgressDlg dialog(&languages_);
    dialog.ShowProgress(1, 2, false);
    dialog.show();
    CheckWindow(dialog, "move progress dialog");
  }
  for (unsigned type : {MB_OK, MB_OKCANCEL, MB_YESNO}) {
    CDiyMessageBox box(type, &languages_, languages_.GetText("MESSAGEBOX", "MSGBOX_NOACCOUNT"),
                       "Vardel");
    box.show();
    // The type goes into the trace, so a failure tells which set of buttons was too wide. The
    // temporary string lives until the call returns, which is as long as CheckWindow uses it.
    CheckWindow(box, ("message box " + std::to_string(type)).c_str());
  }
  for (unsigned type : {MB_OK, MB_OKCANCEL, MB_YESNO}) {
    CDuiMessageBox box(languages_.GetText("MESSAGEBOX", "MSGBOX_NOACCOUNT"), type, &languages_);
    // The box is usable only after Create has succeeded, so a failure ends the test here.
    ASSERT_TRUE(box.Create());
    box.show();
    CheckWindow(box, ("skin message box " + std::to_string(type)).c_str());
    box.close();
  }
}

// The buttons of a window that wear the main action's accent face, by name: a quarter of
// their pixels in its fill, whatever their size or text.
std::vector<std::string> MainButtons(QWidget& window) {
  QApplication::processEvents();
  window.grab();  // the first paint puts the language's texts in
  std::vector<std::string> names;
  for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
    if (!ShownIn(*button, window)) continue;
    // A CColorButton counts only as an image button, and any other button only if it is a
    // QPushButton. Radio buttons, check boxes and links are passed over.
    auto* image_button = qobject_cast<CColorButton*>(button);
    if (image_button != nullptr ? image_button->Kind() != CColorButton::kImageButton
                                : qobject_cast<QPushButton*>(button) == nullptr)
      continue;
    const QImage face = button->grab().toImage();
    // Only pixels of exactly the opaque fill colour count. Text, borders and blended edges do not,
    // which is why a quarter of the face is enough.
    int accent = 0;
    for (int y = 0; y < face.height(); ++y)
      for (int x = 0; x < face.width(); ++x) accent += face.pixel(x, y) == 0xFF3EC3EE;
    // Multiplying avoids the rounding of a division: a face of 80 x 28 has 2240 pixels and needs
    // 560 in the accent colour.
    if (accent * 4 >= face.width() * face.height())
      names.push_back(button->objectName().toStdString());
  }
  return names;
}

// One main action per window, the one Enter or the window's purpose means, in the accent
// face; a window without such an action (a progress) has none.
TEST_P(LayoutTest, OneMainButtonPerWindow) {
  using Names = std::vector<std::string>;
  NoTray tray;
  SettingDlgServices services;
  services.languages = &languages_;
  services.tray_shell = &tray;
  {
    CSettingDlg window(services);
    window.OnInitDialog();
    window.show();
    const std::pair<const char*, void (CSettingDlg::*)()> pages[] = {
        {"account page", &CSettingDlg::OnPageAccount},
        {"share page", &CSettingDlg::OnPageShare},
        {"transfer page", &CSettingDlg::OnPageTransfer},
        {"general page", &CSettingDlg::OnPageGeneral},
        {"sync page", &CSettingDlg::OnPageSync}};
    for (const auto& [what, show_page] : pages) {
      (window.*show_page)();
      // The whole list is compared, so a second accented button fails just as a missing one does.
      // The same button has to be the main one on all five pages.
      EXPECT_EQ(MainButtons(window), Names{"1020"}) << what;
    }
    window.hide();
  }
  const auto check = [](QWidget& window, const char* what, const Names& main) {
    window.show();
    EXPECT_EQ(MainButtons(window), main) << what;
  };
  {
    CLoginDlg dialog(&languages_);
    check(dialog, "login dialog", {std::to_string(CLoginDlg::kLoginButtonId)});
  }
  {
    CRegisterAccountDlg dialog(&languages_, nullptr);
    check(dialog, "registration", {std::to_string(CRegisterAccountDlg::kRegisterButtonId)});
  }
  {
    CSwitchAccountDlg dialog(&languages_);
    check(dialog, "switch-account question", {std::to_string(CSwitchAccountDlg::kOkId)});
  }
  {
    CApDlg dialog(&languages_, nullptr);
    check(dialog, "hotspot", {std::to_string(CApDlg::kStartId)});
  }
  {
    CConnectDlg dialog(&languages_);
    ConnectRequest request;
    request.device_name = "Phone";
    dialog.SetRequest(request);
    check(dialog, "connection dialog", {"1"});
  }
  {
    CMoveProgressDlg dialog(&languages_);
    dialog.ShowProgress(1, 2, false);
    // An empty list means that no button may wear the accent face.
    check(dialog, "move progress", {});
  }
  {
    CWizardDlg wizard(&languages_, nullptr);
    check(wizard, "wizard step 1", {std::to_string(CWizardDlg::kNextId)});
    wizard.OnNext();
    check(wizard, "wizard step 2", {std::to_string(CWizardDlg::kNextId)});
    wizard.OnNext();
    // On the last step the main action moves from the next button to the finish button.
    check(wizard, "wizard step 3", {std::to_string(CWizardDlg::kFinishId)});
  }
  for (unsigned type : {MB_OK, MB_OKCANCEL, MB_YESNO}) {
    CDiyMessageBox box(type, &languages_, "?", "Vardel");
    check(box, "message box", {"1"});
  }
  for (unsigned type : {MB_OK, MB_OKCANCEL, MB_YESNO}) {
    CDuiMessageBox box("?", type, &languages_);
    ASSERT_TRUE(box.Create());
    check(box, "skin message box", {"ok"});
    box.close();
  }
}

// Every tray menu item is wide enough for its text, beside the icon column and the pointer's
// room, in the menu's own font.
TEST_P(LayoutTest, TrayMenus) {
  NoTray tray;
  SettingDlgServices services;
  services.languages = &languages_;
  services.tray_shell = &tray;
  CSettingDlg window(services);
  window.OnInitDialog();
  for (int resource : {CSettingDlg::kLoggedInMenu, CSettingDlg::kLoggedOutMenu}) {
    CDiyMenu* menu = window.TrayMenu(resource);
    const QFontMetricsF metrics(menu->Font());
    // A std::function, because the lambda calls itself for submenus. The submenus are measured
    // with the top menu's font as well.
    std::function<void(QMenu*)> check = [&](QMenu* m) {
      // Polishing applies the style and its font; a size hint taken earlier could belong to a
      // different look.
      m->ensurePolished();
      const int width = m->sizeHint().width() - 2;  // inside the one-pixel frame
      for (QAction* action : m->actions()) {
        if (action->isSeparator()) continue;
        const int need = CDiyMenu::kIconColumn + Ceil(metrics.horizontalAdvance(action->text())) +
                         CDiyMenu::kTextRightRoom;
        EXPECT_LE(need, width) << action->text().toStdString();
        if (action->menu() != nullptr) check(action->menu());
      }
    };
    check(menu);
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, LayoutTest, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // The number picks the suffix, so parameter 1 runs as
                           // Languages/LayoutTest.Dialogs/english.
                           return std::string(kLanguageNames[info.param]);
                         });

}  // namespace
