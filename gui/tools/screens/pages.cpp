// The main window's pages with sample rows: share, transfer, general and account, and the share
// page with a row selected; a path too long for its place shows both ends.
#include <QLineEdit>
#include <QTreeWidget>

#include "gui/app/languages.h"
#include "gui/tools/screens.h"
#include "gui/tools/screens/banner_wait.h"
#include "gui/tools/screens/no_tray.h"
#include "gui/widgets/color_button.h"
#include "gui/widgets/diy_static.h"
#include "gui/widgets/folder_list.h"
#include "gui/widgets/link_button.h"
#include "gui/widgets/png_resources.h"
#include "gui/widgets/tray_icon.h"
#include "gui/windows/setting_dlg.h"

namespace {

// Fills one main window with sample rows and takes it from page to page, saving a picture after
// each change. The same dialog serves all the pages, so the order of the steps matters: what one
// step sets can still be there in later pictures. Transfer rows are built here from ready texts,
// while folder rows go through the shared AddFolderRow.
void AddTransferRow(QTreeWidget& list, int image, const QString& name, const QString& size,
                    const QString& time) {
  // The list takes ownership when the row is added, so nothing here deletes it.
  auto* row = new QTreeWidgetItem();
  row->setText(0, name);
  row->setIcon(0, LoadPngIcon(image));
  row->setText(1, size);
  row->setText(2, time);
  list.addTopLevelItem(row);
}

const ScreenRegistration kPages([](const ScreenContext& context, ScreenSink& sink) {
  // Declared before the dialog, which gets a pointer to it through the services, so it is
  // destroyed after the dialog.
  NoTray tray;
  SettingDlgServices services;
  services.languages = context.languages;
  services.tray_shell = &tray;
  services.banner_host = "";
  CSettingDlg dialog(services);
  dialog.SetCloseRequest(true);
  // The scene calls this itself, before it takes the page controls and shows the window.
  dialog.OnInitDialog();
  dialog.SetDataFolder(QStringLiteral("/home/user/Vardel"));
  // A reference into the dialog, valid only as long as the dialog is.
  SettingPageControls& c = dialog.PageControls();
  // The last path is wider than its column: it shows both ends.
  for (const char* folder : {"/home/user/Vardel", "/home/user/Pictures/Holidays 2023",
                             "/media/user/Archive/Music",
                             "/home/user/Documents/Family archive/Letters and photos of 1998"})
    AddFolderRow(QString::fromLatin1(folder), *c.share_list->model(), -1);
  dialog.show();
  WaitForBanner(dialog);
  sink.Save("CSettingDlg-share", dialog);
  // Selected only after the plain picture is saved. Rows count from zero, so this is the second
  // one.
  c.share_list->topLevelItem(1)->setSelected(true);
  sink.Save("CSettingDlg-share-selected", dialog);
  dialog.OnPageTransfer();
  // Size and time are finished texts, not values to be formatted: the pictures show the columns,
  // not how a transfer's numbers are turned into text.
  AddTransferRow(*c.trans_list, 408, QStringLiteral("IMG_20240501_101500"),
                 QStringLiteral("2.35MB"), QStringLiteral("2024-05-01 10:15:02"));
  AddTransferRow(*c.trans_list, 297, QStringLiteral("Quarterly report"),
                 QStringLiteral("812.00KB"), QStringLiteral("2024-04-30 18:02:44"));
  AddTransferRow(*c.trans_list, 296, QStringLiteral("VID_20240428_090000"),
                 QStringLiteral("1.20GB"), QStringLiteral("2024-04-28 09:05:10"));
  sink.Save("CSettingDlg-transfer", dialog);
  dialog.OnPageGeneral();
  // Wider than the field: it shows both ends.
  c.folder_edit->setText(QStringLiteral("/home/user/Documents/Family archive/Vardel"));
  c.autostart->setChecked(true);
  sink.Save("CSettingDlg-general", dialog);
  dialog.OnPageAccount();
  // Label and address share one control, so the address has to be joined to the translated label;
  // setting it alone would replace the label.
  c.account_text->SetText(context.languages->GetText("UI", "SETTING_STATIC_ACCOUNT") +
                          QStringLiteral("user@example.com"));
  sink.Save("CSettingDlg-account", dialog);
  dialog.OnPageSync();
  sink.Save("CSettingDlg-sync", dialog);
  dialog.hide();
});

}  // namespace
