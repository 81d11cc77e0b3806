// The about box: the product logo of the language, a picture, a link to the product's home
// page (disabled while the language file names no address) and the about text.
#pragma once

#include <QString>

#include "gui/app/languages.h"
#include "gui/widgets/diy_dialog.h"

class CDiyStatic;
class CLinkButtonCtrl;

class CAboutDlg : public CDiyDialog, public ILanguageCallBack {
  Q_OBJECT
 public:
  static constexpr int kDialogId = 156;
  static constexpr int kBackgroundId = 371;
  static constexpr int kLinkId = 1064;
  static constexpr int kLogoId = 1040;
  static constexpr int kPictureId = 1148;
  static constexpr int kHiddenTextId = 1066;
  static constexpr int kAboutTextId = 1067;

  explicit CAboutDlg(ILanguages* languages, QWidget* parent = nullptr);
  ~CAboutDlg() override;

  int DoModal();
  // The logo picture of a language number: 374 English, 373 traditional Chinese, else 372.
  static int LogoImageFor(int language);
  int LogoShown() const;

  CLinkButtonCtrl* Link() const { return link_; }
  const QString& LinkAddress() const { return link_address_; }
  CDiyStatic* AboutText() const { return about_text_; }

  // ILanguageCallBack: the texts are read again at the next paint.
  void OnLanguageChanged() override { texts_loaded_ = false; }

 protected:
  void OnMinimize() override {}
  void paintEvent(QPaintEvent* event) override;

 private:
  void LoadTexts();

  bool texts_loaded_ = false;
  QString link_address_;
  CDiyStatic* hidden_text_;
  CDiyStatic* about_text_;
  CLinkButtonCtrl* link_;
  QWidget* logo_;
  QWidget* picture_;
};
