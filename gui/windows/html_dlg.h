// The banner view: the product's banner page in a strip of another window (the main window,
// the update notice). The page (64 KiB at most) and up to four of the host's own pictures
// (256 KiB each) are fetched within one deadline off the GUI thread, the pictures decoded there
// too, and only the page's text, links and those pictures are shown (banner_page.h): no
// scripts, none of its layout, nothing of another host. Anything but a page of the banner host
// that shows something (an error, a time-out, a redirect elsewhere, a bigger page, an empty
// page) gives way to the local "HtmlDlg.htm" of the configuration folder with the language's
// banner picture. Links open in the user's browser.
#pragma once

#include <QString>
#include <QTextBrowser>
#include <QWidget>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/windows/banner_page.h"

class UpdateTransfer;

// "http://<host>/vardel/bannerpc" with "?L=cn", "?L=en" or "?L=tw" for languages 0, 1 and 2 and
// nothing for another number; empty without a host.
QString BannerPageAddress(const std::string& host, int language);
// Whether address is a page of host (its authority, port included), not a page elsewhere
// that merely names host.
bool IsBannerHostPage(const QString& address, const std::string& host);

class BannerBrowser : public QTextBrowser {
  Q_OBJECT
 public:
  explicit BannerBrowser(QWidget* parent);
  // Pictures come only from this folder (the local page's, with a picture's "@2x" form on a
  // screen of ratio 2), or from the decoded pictures a host page was handed with.
  void SetPictureFolder(const QString& folder) { picture_folder_ = folder; }
  void SetPictures(std::vector<QImage> pictures) { pictures_ = std::move(pictures); }
  const std::vector<QImage>& Pictures() const { return pictures_; }

 protected:
  QVariant loadResource(int type, const QUrl& name) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QString picture_folder_;
  std::vector<QImage> pictures_;
};

class CHtmlDlg : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDialogId = 251;

  // host: the banner host ("BannerHost"); empty: only the local page is ever shown.
  explicit CHtmlDlg(const std::string& host, QWidget* parent = nullptr);
  ~CHtmlDlg() override;

  void SetLanguage(int language) { language_ = language; }
  int Language() const { return language_; }
  // Shows address: a page of the web (fetched with its pictures, 5 s at most) or the local
  // page's path. With local_banner set the local banner picture is appended to the page.
  void Navigate(const QString& address, int local_banner);
  // The banner page of the current language, or the local page at once without a host.
  void NavigateBanner();
  void ShowLocalBanner();

  QString LocalPagePath() const;
  QString LocalPicturePath() const;  // of the current language
  const QString& Address() const { return address_; }  // of the page shown
  bool LocalBannerFlag() const { return local_banner_ != 0; }
  QString PictureShown() const { return picture_shown_; }
  BannerBrowser* Browser() const { return browser_; }

 signals:
  // A page is shown (the banner host's, or the local page).
  void PageShown();

 private:
  void OnFetched(int serial, bool ok, const QString& effective, const BannerPage& page);
  void StopFetch();
  void ShowLocalPage();

  std::string host_;
  int language_ = 0;
  int local_banner_ = 0;
  int serial_ = 0;
  QString address_;
  QString picture_shown_;
  BannerBrowser* browser_;
  std::shared_ptr<UpdateTransfer> transfer_;
  std::thread fetch_thread_;
};
