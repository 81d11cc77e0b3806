// The first-run wizard: step 1 chooses the data folder (the default ~/Vardel or "Vardel" inside
// a folder of the user's), step 2 the folders to share, step 3 ends with a note and a link. Finish
// hands the data folder and the added folders to the service; closing sends nothing.
#pragma once

#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "gui/app/languages.h"
#include "gui/widgets/diy_dialog.h"
#include "gui/windows/ui_bridge.h"

class CColorButton;
class CDiyStatic;
class CLinkButtonCtrl;
class CPathField;
class CVDListCtrl;
class IUIData;
class QLabel;

class CWizardDlg : public CDiyDialog, private ILanguageCallBack {
  Q_OBJECT
 public:
  static constexpr int kDialogId = 155;
  static constexpr int kTitleId = 1036;
  static constexpr int kDefaultRadioId = 1145;
  static constexpr int kOwnRadioId = 1146;
  static constexpr int kFolderNoteId = 1143;
  static constexpr int kFolderEditId = 1025;
  static constexpr int kBrowseId = 1028;
  static constexpr int kNextId = 1029;
  static constexpr int kListId = 1033;
  static constexpr int kAddId = 1034;
  static constexpr int kDeleteId = 1035;
  static constexpr int kBackId = 1039;
  static constexpr int kNoteId = 1076;
  static constexpr int kLinkId = 1064;
  static constexpr int kFinishId = 1030;
  static constexpr int kBrowseTextId = 1038;
  static constexpr int kPictureId = 1142;

  // Writes "SetupWizard" = 1 at once: the wizard counts as shown when it opens.
  CWizardDlg(ILanguages* languages, IUIData* ui_data, QWidget* parent = nullptr);
  ~CWizardDlg() override;

  // The folder picker of the browse and add buttons (title in, folder out; empty: nothing
  // chosen). Tests replace the desktop's dialog.
  void SetFolderPicker(std::function<QString(const QString&)> picker) {
    folder_picker_ = std::move(picker);
  }
  // IDOK after a Finish that reached the service; IDCANCEL when closed.
  int DoModal();

  // ~/Vardel.
  static QString DefaultDataFolder();

  int Step() const { return step_; }
  // The list's rows after the data folder's: the folders Finish shares.
  std::vector<std::string> AddedFolders() const;
  const QString& ChosenDataFolder() const { return chosen_; }
  CVDListCtrl* FolderList() const { return list_; }

  void OnNext();
  void OnBack();
  void OnDefaultRadio();
  void OnOwnRadio();
  void OnBrowse();
  void OnAdd();
  void OnDelete();
  void OnRowClick();
  void OnFinish();

 signals:
  // Finish refused, after its message was shown (tests wait for it).
  void FinishRefused();

 protected:
  void OnMinimize() override {}
  void paintEvent(QPaintEvent* event) override;
  void reject() override;

 private:
  void OnLanguageChanged() override;
  void ShowStep(int step);
  void ShowDataFolderRow();
  void SetTexts();
  void SetFonts();
  void Message(const char* key);
  QString PickFolder(const QString& title);
  CColorButton* MakeButton(int id, const QRect& rect, int normal, int pressed, QRgb color);

  IUIData* ui_data_;
  int step_ = 1;
  bool texts_set_ = false;
  bool finishing_ = false;
  QString chosen_;
  QString default_folder_;
  std::function<QString(const QString&)> folder_picker_;

  CDiyStatic* title_;
  CColorButton* default_radio_;
  CColorButton* own_radio_;
  CDiyStatic* folder_note_;
  CPathField* folder_edit_;
  CColorButton* browse_;
  CColorButton* next_;
  CVDListCtrl* list_;
  CColorButton* add_;
  CColorButton* delete_;
  CColorButton* back_;
  CDiyStatic* note_;
  CLinkButtonCtrl* link_;
  CColorButton* finish_;
  CDiyStatic* browse_text_;
  QLabel* picture_;
  CUIBridge bridge_;  // last member: it goes first, before what its results touch
};
