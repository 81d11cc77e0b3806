// The controls of the main window's five pages (account, share, transfer, general, sync), the
// share page's pending changes and the general page's unsaved clicks. The main window owns one;
// its children belong to the window.
#pragma once

#include <QString>

#include <array>
#include <string>
#include <vector>

#include "gui/widgets/path_field.h"

class CColorButton;
class CColorCombobox;
class CDiyStatic;
class CLinkButtonCtrl;
class CSettingButton;
class CVDListCtrl;
class QLineEdit;
class QTreeWidget;

// One change of the share list the user made and OK has not sent yet.
struct PendingShareChange {
  enum Kind { kAdd = 1, kRemove = 2 };
  int kind = kAdd;
  std::string path;
  int row = -1;  // the row a removed folder had; -1 for an addition
};

struct SettingPageControls {
  // Commands of the page buttons and controls.
  enum : int {
    kPageAccount = 1138,
    kPageShare = 1049,
    kPageTransfer = 1133,
    kPageGeneral = 1048,
    kPageSync = 1163,
  };
  static constexpr std::array<int, 5> kPageIds = {kPageAccount, kPageShare, kPageTransfer,
                                                  kPageGeneral, kPageSync};
  static constexpr int kPageAreaTop = 189;
  // The grey band at the bottom that holds OK and Cancel; no page control reaches into it.
  static constexpr int kFooterHeight = 62;

  std::array<CSettingButton*, 5> page_buttons{};  // in the order of kPageIds
  CColorButton* ok = nullptr;              // 1020
  CColorButton* cancel = nullptr;          // 1019
  CColorButton* add_share = nullptr;       // 1017
  CColorButton* delete_share = nullptr;    // 1016
  CColorButton* move_folder = nullptr;     // 1055
  CColorButton* switch_account = nullptr;  // 1135
  CColorButton* wake_up = nullptr;         // 1155
  CColorButton* autostart = nullptr;       // 1050
  CColorButton* auto_sort = nullptr;       // 1074
  CColorCombobox* language = nullptr;      // 1053
  CDiyStatic* language_label = nullptr;    // 1051
  CDiyStatic* folder_label = nullptr;      // 1054
  CDiyStatic* startup_title = nullptr;     // 1078
  CDiyStatic* start_label = nullptr;       // 1079
  CDiyStatic* language_title = nullptr;    // 1084
  CDiyStatic* sort_label = nullptr;        // 1165
  CDiyStatic* wake_label = nullptr;        // 1167
  CDiyStatic* share_tip = nullptr;         // 1168
  CDiyStatic* account_text = nullptr;      // 1137
  CLinkButtonCtrl* change_password = nullptr;  // 1063
  CPathField* folder_edit = nullptr;       // 1025
  CVDListCtrl* share_list = nullptr;       // 1012
  QTreeWidget* trans_list = nullptr;       // 1132

  int selected_page = 0;  // the command id of the selected page button
  bool texts_applied = false;
  bool autostart_toggled = false;
  bool auto_sort_toggled = false;
  bool moving = false;  // a data-folder move runs
  unsigned cancels = 0;  // a failure reported after a Cancel no longer concerns the page
  QString change_password_address;
  std::vector<PendingShareChange> pending;
};

// The size text of the transfer list: "1KB" below 1024 bytes, else KB, MB or GB with two
// decimals (KB always whole).
QString FormatTransferSize(unsigned long long bytes);
// What the data-folder field shows: its whole text, or, where that is wider than the field,
// the text shortened in the middle (both ends of a path tell the most).
QString DataFolderShown(const CPathField& field);
// Folds the pending changes, in order, into the paths to add and to remove.
void FoldShareChanges(const std::vector<PendingShareChange>& pending,
                      std::vector<std::string>& add, std::vector<std::string>& remove);
