/*
 * Shows a banner page in a text view, fetched from the banner host on a worker thread or read from
 * the configuration folder. Navigate ends a running fetch, raises serial_ and then either shows
 * the local page directly or starts a thread. That thread fetches and flattens the page, decodes
 * its pictures and posts the result to OnFetched on the GUI thread, which drops it if serial_ has
 * moved on and turns to local content if it cannot be shown. BannerBrowser answers the document's
 * picture requests from images or a folder set before the HTML.
 */
#include "gui/windows/html_dlg.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QUrl>
#include <QVBoxLayout>

#include "gui/app/folders.h"
#include "gui/app/gui_platform.h"
#include "gui/app/vd_log.h"
#include "common/update_transfer.h"
#include "gui/windows/banner_page.h"

namespace {

// A banner is a picture and a link; a bigger page is no banner.
constexpr size_t kBannerPageLimit = 64 * 1024;
// The page and its pictures together.
constexpr std::chrono::milliseconds kBannerFetchTime(5000);

// The page and its pictures come from the banner host: a redirect elsewhere is not followed.
UpdateTransferLimits BannerLimits(const std::string& host) {
  UpdateTransferLimits limits;
  limits.connect_timeout = kBannerFetchTime;
  limits.page_timeout = kBannerFetchTime;
  limits.page_limit = kBannerPageLimit;
  // An absolute moment, fixed when the limits are made: if the page takes 3 s, its pictures have 2
  // s left between them.
  limits.deadline = std::chrono::steady_clock::now() + kBannerFetchTime;
  // Keeps its own copy of host, since it is called during a fetch, after BannerLimits has
  // returned.
  limits.follow_redirect = [host](const std::string& url) {
    return IsBannerHostPage(QString::fromStdString(url), host);
  };
  return limits;
}

bool IsWebAddress(const QString& address) {
  const QString scheme = QUrl(address).scheme().toLower();
  return scheme == "http" || scheme == "https";
}

// A picture's form for a screen of twice the density: "<name>@2x.<suffix>" beside it.
QString TwiceDensePicture(const QFileInfo& picture) {
  return picture.path() + "/" + picture.completeBaseName() + "@2x." + picture.suffix();
}

}  // namespace

QString BannerPageAddress(const std::string& host, int language) {
  if (host.empty()) return {};
  static const char* const kQueries[] = {"?L=cn", "?L=en", "?L=tw"};
  QString address = "http://" + QString::fromStdString(host) + "/vardel/bannerpc";
  if (language >= 0 && language <= 2) address += kQueries[language];
  return address;
}

bool IsBannerHostPage(const QString& address, const std::string& host) {
  if (host.empty() || !IsWebAddress(address)) return false;
  const QUrl url(address);
  QString authority = url.host();
  if (url.port() != -1) authority += ":" + QString::number(url.port());
  return authority.compare(QString::fromStdString(host), Qt::CaseInsensitive) == 0;
}

BannerBrowser::BannerBrowser(QWidget* parent) : QTextBrowser(parent) {
  // With both off, a click just emits anchorClicked: the view does not load the link in place of
  // the banner.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setContextMenuPolicy(Qt::NoContextMenu);
  viewport()->setContextMenuPolicy(Qt::NoContextMenu);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  document()->setDocumentMargin(0);
}

QVariant BannerBrowser::loadResource(int type, const QUrl& name) {
  if (type != QTextDocument::ImageResource) return {};
  // The host's pictures, decoded on the fetching worker.
  if (name.scheme() == "banner-picture") {
    // The key is the image's cacheKey(), which copies of a QImage share until one is changed;
    // altering a picture after the page was built would break the match.
    for (const QImage& picture : pictures_)
      if (QString::number(picture.cacheKey()) == name.path()) return picture;
    return {};
  }
  // Only the local page's own pictures; nothing else is read, and nothing from the network.
  if (picture_folder_.isEmpty() || !name.isLocalFile()) return {};
  const QFileInfo file(name.toLocalFile());
  // Both paths are resolved first, so a ".." or a symbolic link leading out of the folder is
  // refused, and so is a picture in a subfolder.
  if (file.canonicalPath() != QDir(picture_folder_).canonicalPath()) return {};
  if (devicePixelRatioF() > 1) {
    QImage twice(TwiceDensePicture(file));
    if (!twice.isNull()) {
      // Makes the picture count at half its pixels: 400x100 pixels take 200x50 layout units, like
      // the plain form.
      twice.setDevicePixelRatio(2);
      return twice;
    }
  }
  return QTextBrowser::loadResource(type, name);
}

void BannerBrowser::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

CHtmlDlg::CHtmlDlg(const std::string& host, QWidget* parent)
    : QWidget(parent), host_(host), browser_(new BannerBrowser(this)) {
  setObjectName(QString::number(kDialogId));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser_);
  connect(browser_, &QTextBrowser::anchorClicked, this, [](const QUrl& link) {
    if (!IsWebAddress(link.toString())) return;
    GuiDesktopOpener()->Open(link.toString(QUrl::FullyEncoded).toStdString());
  });
}

CHtmlDlg::~CHtmlDlg() { StopFetch(); }

// Stops the transfer before joining, so that the worker finds the stop at its next check. The join
// must come before a new fetch, because assigning to a std::thread that is still joinable ends the
// program. Afterwards no worker uses this object, which the destructor relies on.
void CHtmlDlg::StopFetch() {
  if (transfer_) transfer_->Stop();
  if (fetch_thread_.joinable()) fetch_thread_.join();
  transfer_.reset();
}

QString CHtmlDlg::LocalPagePath() const {
  return QString::fromStdString(ConfFolder()) + "/HtmlDlg.htm";
}

QString CHtmlDlg::LocalPicturePath() const {
  static const char* const kPictures[] = {"banner_ch.gif", "banner_en.gif", "banner_tw.gif"};
  const QString folder = QString::fromStdString(ConfFolder());
  // Another language number gives the folder itself; ShowLocalBanner then finds no file there and
  // writes no size.
  if (language_ < 0 || language_ > 2) return folder;
  return folder + "/" + kPictures[language_];
}

void CHtmlDlg::NavigateBanner() {
  const QString address = BannerPageAddress(host_, language_);
  if (address.isEmpty())
    Navigate(LocalPagePath(), 1);
  else
    Navigate(address, 0);
}

void CHtmlDlg::Navigate(const QString& address, int local_banner) {
  StopFetch();
  // A result posted just before StopFetch may still wait in the event queue; the new number makes
  // OnFetched drop it.
  ++serial_;
  local_banner_ = local_banner;
  address_ = address;
  if (!IsWebAddress(address)) {
    ShowLocalPage();
    return;
  }
  transfer_ = std::make_shared<UpdateTransfer>(BannerLimits(host_));
  // Read here on the GUI thread and copied into the worker, which must not touch the widget for
  // them.
  const int serial = serial_;
  const QSize strip = size();
  const qreal ratio = devicePixelRatioF();
  fetch_thread_ = std::thread([this, transfer = transfer_, url = address.toStdString(), serial,
                               host = host_, strip, ratio] {
    std::string effective;
    std::optional<std::string> page = transfer->FetchPage(url, kBannerPageLimit, &effective);
    if (transfer->Stopped()) return;
    const QString where = QString::fromStdString(effective);
    const bool ok = page.has_value() && IsBannerHostPage(where, host);
    // Only the page's text, links and decoded pictures go to the GUI thread, never its layout.
    BannerPage flat;
    if (ok) {
      flat = BannerPageHtml(*page, QUrl(where), [&](const QUrl& picture) {
        const std::optional<std::string> bytes =
            transfer->FetchPage(picture.toString(QUrl::FullyEncoded).toStdString(),
                                kBannerPictureBytes);
        return bytes ? DecodeBannerPicture(QByteArray::fromStdString(*bytes), strip, ratio)
                     : QImage();
      });
    }
    // The pictures may have taken seconds, so a stop is looked for once more before posting.
    if (transfer->Stopped()) return;
    // The thread is joined before the view goes, so the view is there to post to.
    QMetaObject::invokeMethod(
        this, [this, serial, ok, where, flat = std::move(flat)] {
          OnFetched(serial, ok, where, flat);
        },
        Qt::QueuedConnection);
  });
}

void CHtmlDlg::OnFetched(int serial, bool ok, const QString& effective, const BannerPage& page) {
  if (serial != serial_) return;  // a later navigation took its place
  // Posting this call was the worker's last act, so the join is short.
  if (fetch_thread_.joinable()) fetch_thread_.join();
  transfer_.reset();
  if (ok && !page.empty) {
    // Set before the HTML, because showing it makes the view ask loadResource for pictures. The
    // empty folder keeps a host page from showing local files.
    browser_->SetPictureFolder({});
    browser_->SetPictures(page.pictures);
    browser_->setHtml(page.html);
    picture_shown_.clear();
    if (local_banner_ != 0) ShowLocalBanner();
    emit PageShown();
    return;
  }
  VDLOG_INFO("banner: %s (from %s) not shown; the local page takes its place",
             address_.toUtf8().constData(), effective.toUtf8().constData());
  // With the flag at 0 the local page replaces the failed one. Its path is no web address, so
  // Navigate starts no second fetch and this cannot loop.
  if (local_banner_ == 0)
    Navigate(LocalPagePath(), 1);
  else
    ShowLocalBanner();
}

void CHtmlDlg::ShowLocalPage() {
  QFile file(address_);
  QString html;
  // A missing file leaves html empty, so the old page is cleared and, with the flag set, just the
  // banner picture shows.
  if (file.open(QIODevice::ReadOnly)) html = QString::fromUtf8(file.read(kBannerPageLimit));
  browser_->SetPictureFolder(QString::fromStdString(ConfFolder()));
  browser_->SetPictures({});
  browser_->setHtml(html);
  picture_shown_.clear();
  if (local_banner_ != 0) ShowLocalBanner();
  emit PageShown();
}

// Reads the view's present content back as HTML, adds the picture and sets the whole again, so
// what the view held stays before the picture.
void CHtmlDlg::ShowLocalBanner() {
  const QString picture = LocalPicturePath();
  QString image = "<img src=\"" +
                  QUrl::fromLocalFile(picture).toString(QUrl::FullyEncoded).toHtmlEscaped() + "\"";
  // Its size in layout units is the 1x picture's, whichever form is painted.
  const QSize size = QFileInfo(picture).isFile() ? QImageReader(picture).size() : QSize();
  if (size.isValid())
    image += QString(" width=\"%1\" height=\"%2\"").arg(size.width()).arg(size.height());
  image += ">";
  // The picture goes at the end of the body, as an element appended to it.
  QString page = browser_->toHtml();
  const int body_end = page.lastIndexOf("</body>", -1, Qt::CaseInsensitive);
  if (body_end >= 0)
    page.insert(body_end, image);
  else
    page += image;
  browser_->setHtml(page);
  picture_shown_ = picture;
}
