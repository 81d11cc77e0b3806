// The update's two windows: the notice that asks whether to install a newer version (with a
// web banner and a box against further notices), and the small window that tells, at the first
// start of a new version, that the update is installed.
#pragma once

#include <QString>

#include <string>

#include "gui/app/languages.h"
#include "gui/widgets/diy_dialog.h"

class CColorButton;
class CDiyStatic;
class CHtmlDlg;
class QPlainTextEdit;

class CUpdateNoticeDlg : public CDiyDialog, private ILanguageCallBack {
  Q_OBJECT
 public:
  static constexpr int kDialogId = 158;
  static constexpr int kTextId = 1045;
  static constexpr int kUpdateId = 1046;
  static constexpr int kCancelId = 1047;
  static constexpr int kNeverShowId = 1043;

  // banner_host: "BannerHost"; empty: the banner shows the local page.
  explicit CUpdateNoticeDlg(ILanguages* languages, const std::string& banner_host = {},
                            QWidget* parent = nullptr);
  ~CUpdateNoticeDlg() override;

  void SetNewVersion(const QString& version) { new_version_ = version; texts_set_ = false; }
  // IDOK from the update button, IDCANCEL from the cancel button.
  int DoModal();

  CDiyStatic* TextControl() const { return text_; }
  CColorButton* UpdateButton() const { return update_button_; }
  CColorButton* CancelButton() const { return cancel_button_; }
  CColorButton* NeverShowBox() const { return never_show_; }
  CHtmlDlg* Banner() const { return banner_; }

 protected:
  // Escape and the window manager's close do not end the notice; only its two buttons do.
  void reject() override {}
  void accept() override {}
  void paintEvent(QPaintEvent* event) override;

 private:
  void CreateBanner();
  void SetTexts();
  void SetFonts();
  void OnButton(int result);
  void OnLanguageChanged() override;

  std::string banner_host_;
  QString new_version_;
  bool texts_set_ = false;
  CDiyStatic* text_;
  CColorButton* update_button_;
  CColorButton* cancel_button_;
  CColorButton* never_show_;
  CHtmlDlg* banner_ = nullptr;
};

class CUpdateDlg : public CDiyDialog {
  Q_OBJECT
 public:
  static constexpr int kDialogId = 270;
  static constexpr int kHeadingId = 1114;
  static constexpr int kOkId = 1115;
  static constexpr int kReleaseTextId = 1101;

  explicit CUpdateDlg(ILanguages* languages, QWidget* parent = nullptr);

  QString ReleaseText() const;
  CDiyStatic* Heading() const { return heading_; }
  CColorButton* OkButton() const { return ok_button_; }

 protected:
  void OnMinimize() override {}

 private:
  CDiyStatic* heading_;
  CDiyStatic* note1_;
  CDiyStatic* note2_;
  CColorButton* ok_button_;
  QPlainTextEdit* release_text_;
};
