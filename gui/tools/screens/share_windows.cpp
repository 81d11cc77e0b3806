// The share windows: the main window empty, with shares and signed out; its menu; the private
// window new and with friends; the public window with its code and with an e-mail filled in;
// the e-mail wait overlay. They are shown without their modal runs, grabbed and closed.
#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include "gui/link/null_ui_data.h"
#include "gui/app/languages.h"
#include "gui/link/ui_data.h"
#include "gui/share/share_controls.h"
#include "gui/share/share_main_wnd.h"
#include "gui/share/share_menu.h"
#include "gui/share/share_private_wnd.h"
#include "gui/share/share_public_wnd.h"
#include "gui/tools/screens.h"

namespace {

// The account's shares for the pictures; every other request is answered with nothing.
class PictureShares final : public NullUIData {
 public:
  int GetLogOnStatus() override { return 1; }
  void GetLocalShares(std::list<ShareRecord>& out) override { out = shares; }
  int ShareByEmail(const ShareRecord&) override { return kEmailSent; }

  std::list<ShareRecord> shares;
};

ShareRecord Record(const std::string& path, uint16_t mode, std::vector<std::string> friends = {},
                   const std::string& key = {}) {
  ShareRecord record;
  record.path = path;
  record.mode = mode;
  record.share_key = key;
  for (const std::string& account : friends) record.friends.emplace(account, 0);
  return record;
}

const ScreenRegistration kShareWindows([](const ScreenContext& context, ScreenSink& sink) {
  GetLanguageFile().path = LanguageFolder() + u'/' + LanguageFileName(context.language);
  PictureShares ui;
  {
    CVDuiShareMainWnd window(&ui, context.languages);
    if (!window.CreateWnd(false)) return;
    window.SetSignedInAccount(std::string("me@example.com"));
    window.show();
    sink.Save("CVDuiShareMainWnd-empty", window);
    window.SetSignedInAccount(std::nullopt);
    sink.Save("CVDuiShareMainWnd-signed-out", window);
  }
  ui.shares = {Record("/home/me/Documents", 0, {}, "K7Q2M9X4PA"),
               Record("/home/me/Pictures/Holiday 2026 at the lake with the whole family", 1,
                      {"anna@example.com"}),
               Record("/home/me/Music", 1, {"ben@example.org", "chen@example.net"})};
  {
    CVDuiShareMainWnd window(&ui, context.languages);
    if (!window.CreateWnd(false)) return;
    window.SetSignedInAccount(std::string("me@example.com"));
    window.show();
    // The mouse over the second share shows its buttons.
    CListElementUI* item = window.ShareList()->GetItemAt(1);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(item, &enter);
    sink.Save("CVDuiShareMainWnd-shares", window);

    auto* menu = new CMenuWnd(&window, QStringLiteral("shareMenu.xml"));
    auto* add = window.FindControl<QWidget>(QStringLiteral("add_share_btn"));
    if (menu->Init(add->mapToGlobal(QPoint(0, add->height() + 2)))) {
      sink.Save("CMenuWnd-shareMenu", *menu);
      // The keyboard moves the focus, as the desktop sends its keys to the menu's window.
      QTest::keyClick(menu->windowHandle(), Qt::Key_Down);
      sink.Save("CMenuWnd-shareMenu-down", *menu);
      menu->close();
    }
  }
  {
    CVDuiSharePrivateWnd window(Record("/home/me/Pictures/Holiday", 1), &ui, context.languages,
                                nullptr);
    if (window.CreateWnd()) {
      window.show();
      sink.Save("CVDuiSharePrivateWnd-new", window);
    }
  }
  {
    CVDuiSharePrivateWnd window(
        Record("/home/me/Music", 1, {"anna@example.com", "ben@example.org", "chen@example.net"}),
        &ui, context.languages, nullptr);
    if (window.CreateWnd()) {
      window.show();
      window.FindControl<CEditUIEx>(QStringLiteral("friend_account_edit"))
          ->setText(QStringLiteral("dora@example.com;eve"));
      sink.Save("CVDuiSharePrivateWnd-friends", window);
      window.FindControl<CEditUIEx>(QStringLiteral("friend_account_edit"))
          ->setText(QStringLiteral("dora@;eve@example.com"));
      sink.Save("CVDuiSharePrivateWnd-hint", window);
    }
  }
  {
    CVDuiSharePublicWnd window("K7Q2M9X4PA", Record("/home/me/Documents", 0), "me@example.com",
                               &ui, context.languages, nullptr);
    if (window.CreateWnd()) {
      window.show();
      sink.Save("CVDuiSharePublicWnd-code", window);
      window.FindControl<QAbstractButton>(QStringLiteral("copy_pickup_code_btn"))->click();
      sink.Save("CVDuiSharePublicWnd-copied", window);
      window.FindControl<QAbstractButton>(QStringLiteral("Email_share_option"))->click();
      window.FindControl<CEditUIEx>(QStringLiteral("friend_email_edit"))
          ->setText(QStringLiteral("anna@example.com;ben@example.org"));
      sink.Save("CVDuiSharePublicWnd-email", window);
      window.FindControl<CEditUIEx>(QStringLiteral("friend_email_edit"))
          ->setText(QStringLiteral("anna@;ben@example.org"));
      sink.Save("CVDuiSharePublicWnd-email-hint", window);
      // The longest outcome of a send, as the window shows it after the post failed.
      window.FindControl<QLabel>(QStringLiteral("share_email_tip_label"))
          ->setText(context.languages->GetText("MESSAGEBOX", "MSGBOX_SHARE_EMAIL_FAILED"));
      sink.Save("CVDuiSharePublicWnd-email-failed", window);
      // The page answered with an error: the server refused it.
      window.FindControl<QLabel>(QStringLiteral("share_email_tip_label"))
          ->setText(context.languages->GetText("MESSAGEBOX", "MSGBOX_SHARE_EMAIL_REFUSED"));
      sink.Save("CVDuiSharePublicWnd-email-refused", window);
      window.FindControl<QLabel>(QStringLiteral("share_email_tip_label"))->clear();
      window.FindControl<QAbstractButton>(QStringLiteral("weibo_share_option"))->click();
      sink.Save("CVDuiSharePublicWnd-other", window);
      window.FindControl<QAbstractButton>(QStringLiteral("Email_share_option"))->click();
      CDuiShareEmailWaitWnd wait(&window);
      if (wait.CreateWnd()) {
        wait.show();
        sink.Save("CDuiShareEmailWaitWnd", window);
      }
    }
  }
});

}  // namespace
