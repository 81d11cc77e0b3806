// What of the banner host's page the banner view shows: its text, its web links and its own
// pictures, as a short flat page of our own. The host (or anyone on the plain-http path to it)
// decides the page, so none of its layout reaches the GUI thread: nested tables, long words and
// big pages cost the rich-text layout seconds to minutes, and deep nesting crashed it. The scan
// is linear, keeps no stack and runs on the fetching worker, as do the pictures' fetch and
// decoding.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>
#include <string_view>
#include <vector>

inline constexpr int kBannerTextLimit = 1000;
inline constexpr int kBannerLinkLimit = 16;
// Pictures taken from a page, and the bounds of each.
inline constexpr int kBannerPictureLimit = 4;
inline constexpr size_t kBannerPictureBytes = 256 * 1024;
inline constexpr int kBannerPictureSide = 2048;

// Gives the decoded picture at an address of the page's own scheme and host; a null image when
// it cannot be had (its alt text is shown instead).
using BannerPictureSource = std::function<QImage(const QUrl& address)>;

struct BannerPage {
  // Nothing but text, <a href>, <br> and <img src="banner-picture:<key>" width height>.
  QString html;
  std::vector<QImage> pictures;  // key: QImage::cacheKey()
  bool empty = true;             // neither text nor a picture: nothing to show
};

// The page's text (script, style and head left out; entities decoded; blanks collapsed; block
// ends as line breaks) with its http(s) links, at most kBannerTextLimit characters of text and
// kBannerLinkLimit links. Of its <img>, the first kBannerPictureLimit whose address has base's
// scheme and host come from pictures (when given) and stand where the page has them, inside
// their links; any other <img> shows its alt text. Relative addresses are resolved against base.
BannerPage BannerPageHtml(std::string_view page, const QUrl& base,
                          const BannerPictureSource& pictures = {});

// A picture of the banner host: PNG, GIF or JPEG by its first bytes, at most kBannerPictureSide
// pixels a side by its header (checked before it is decoded), scaled down to fit strip (layout
// units) at device_pixel_ratio. A null image for anything else.
QImage DecodeBannerPicture(const QByteArray& bytes, QSize strip, qreal device_pixel_ratio);
