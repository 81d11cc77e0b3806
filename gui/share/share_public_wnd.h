// The public share window: the pickup code of one public share, copied to the clipboard or
// sent by e-mail to at most nine friends, and the way to turn the share private. The e-mail
// request runs on a worker of its own while a wait overlay covers the window.
#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "gui/share/share_record_wnd.h"
#include "gui/widgets/skin_window.h"

class CEditUIEx;
class QLabel;
class QStackedWidget;
class QTextEdit;

// The wait overlay: a still picture of its owner under a grey veil, over the whole owner,
// until the request ends or Escape is pressed.
class CDuiShareEmailWaitWnd : public CSkinWindow {
  Q_OBJECT
 public:
  explicit CDuiShareEmailWaitWnd(QWidget* owner);
  // Builds it over the owner; false when the skin has no layout for it.
  bool CreateWnd();
  // Runs until Close or Escape.
  void RunModal();
  void Close();
  const QImage& Picture() const { return picture_; }

  // The veil: RGB(192, 192, 192) at alpha 192 of 255 over the picture.
  static QImage Veiled(const QImage& picture);

 protected:
  QString GetSkinFile() const override { return QStringLiteral("share_emailWaitWnd.xml"); }
  QString GetWindowClassName() const override {
    return QStringLiteral("DuiShareEmailEaitWnd_class");
  }
  QWidget* CreateControl(const QString& class_name, QWidget* parent) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override { Close(); }

 private:
  QImage picture_;
  bool running_ = false;
};

class CVDuiSharePublicWnd : public CShareRecordWnd {
  Q_OBJECT
 public:
  // Titled "vardelSharePublicWnd".
  CVDuiSharePublicWnd(const QString& pickup_code, const ShareRecord& record,
                      const QString& account, IUIData* ui, ILanguages* languages,
                      QWidget* owner);

  // The texts follow a language change.
  void PostReloadShares();

  QString PickupCode() const { return pickup_code_; }
  CDuiShareEmailWaitWnd* WaitWindow() const { return wait_wnd_; }
  void SendShareEmail();
  void CopyPickupCode();
  void ConvertShareToPrivate();
  // Closes as the close button does (Escape too; during the wait it ends the wait).
  void reject() override;

  // How long the copy confirmation shows.
  static constexpr int kCopiedShowMs = 3000;

 signals:
  // The e-mail request went to its worker; the overlay is up.
  void EmailWaitShown(CDuiShareEmailWaitWnd* wait);

 protected:
  QString GetSkinFile() const override { return QStringLiteral("share_publicWnd.xml"); }
  QString GetWindowClassName() const override { return QStringLiteral("DuiSharePublicWnd_class"); }
  void InitWindow() override;
  void Notify(const QString& type, QWidget* control) override;
  QWidget* CreateControl(const QString& class_name, QWidget* parent) override;

 private:
  void SelectPage(int page);
  void LiveCheck();
  // The e-mail request's outcome (kEmail...), shown under the send button; after a send the
  // addresses are cleared, after a failure they stay for another try.
  void ShowEmailResult(int result);
  void ShowLiveHint(const QString& text);

  QString pickup_code_;
  QString account_;
  QTextEdit* content_edit_ = nullptr;
  CEditUIEx* email_edit_ = nullptr;
  QLabel* tip_label_ = nullptr;
  QWidget* tip_layout_ = nullptr;
  CDuiShareEmailWaitWnd* wait_wnd_ = nullptr;
  QTimer copied_timer_;
};

// The e-mail text: the template with every "%Account", "%Folder" and "%PickupCode" replaced,
// in that order.
QString ShareEmailText(const QString& templ, const QString& account, const QString& folder,
                       const QString& code);
// The first refusal of an address list on send or, with typing, while it is typed: as
// "SECTION/KEY", empty when it passes.
QString EmailRefusal(const std::vector<QString>& addresses, bool typing);
