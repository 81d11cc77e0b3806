/*
 * Turns a fetched HTML page into a small HTML page of its own, holding only text, http and https
 * links, line breaks and pictures from the page's own origin. BannerPageHtml scans the bytes once,
 * collects a text run until the next tag and hands runs and tags to BannerWriter, which folds
 * blanks, keeps the limits and writes the result. Nothing of the input's markup is copied: each
 * tag in the output is written anew and text is escaped. DecodeBannerPicture separately turns
 * downloaded bytes into an image that fits the strip.
 */
#include "gui/windows/banner_page.h"

#include <QBuffer>
#include <QImageReader>

#include <cctype>
#include <cmath>
#include <string>

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view word) {
  // Needs at <= text.size(), or the unsigned subtraction wraps. The word must be in lower case,
  // because only text is lowered.
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  return true;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Elements whose content is not text of the page.
bool IsHiddenElement(std::string_view name) {
  return name == "script" || name == "style" || name == "head" || name == "title" ||
         name == "template" || name == "noscript" || name == "textarea" || name == "select";
}

// Elements that end a line.
bool IsBlockElement(std::string_view name) {
  static constexpr std::string_view kBlocks[] = {
      "br", "p", "div", "tr", "li", "ul", "ol", "dl", "dt", "dd", "table", "h1", "h2", "h3",
      "h4", "h5", "h6", "hr", "pre", "blockquote", "center", "section", "article", "header",
      "footer", "nav", "aside", "main", "form", "address", "figure", "figcaption", "body"};
  for (std::string_view block : kBlocks)
    if (name == block) return true;
  return false;
}

// One character reference at text[at] ('&'); appends what it stands for and returns the bytes
// it took, or 0 when it is none (the '&' is then text).
size_t DecodeEntity(std::string_view text, size_t at, std::string& out) {
  // The names include the semicolon, so in an address such as "?a=1&copy=2" the "&copy" stays as
  // it is. A "nbsp" becomes a plain blank, which the writer folds like any other.
  static const struct {
    std::string_view name;
    const char* utf8;
  } kNamed[] = {{"amp;", "&"},  {"lt;", "<"},   {"gt;", ">"},      {"quot;", "\""},
                {"apos;", "'"}, {"nbsp;", " "}, {"copy;", "\xC2\xA9"}, {"reg;", "\xC2\xAE"}};
  const std::string_view rest = text.substr(at + 1);
  for (const auto& named : kNamed) {
    if (rest.substr(0, named.name.size()) == named.name) {
      out += named.utf8;
      return named.name.size() + 1;
    }
  }
  if (rest.empty() || rest[0] != '#') return 0;
  size_t i = 1;
  const bool hex = i < rest.size() && (rest[i] == 'x' || rest[i] == 'X');
  if (hex) ++i;
  char32_t code = 0;
  const size_t digits_at = i;
  // Eight digits at most keep code within 32 bits: eight hex digits reach 0xFFFFFFFF at the
  // highest. Further digits are left as text.
  while (i < rest.size() && i - digits_at < 8 &&
         (hex ? std::isxdigit(static_cast<unsigned char>(rest[i]))
              : std::isdigit(static_cast<unsigned char>(rest[i])))) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(rest[i])));
    code = code * (hex ? 16 : 10) + static_cast<char32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    ++i;
  }
  // "&#" or "&#x" without a digit is no reference, and the caller keeps the '&' as text.
  if (i == digits_at) return 0;
  if (i < rest.size() && rest[i] == ';') ++i;
  // Zero, surrogates and values beyond Unicode's last code point become the replacement character
  // U+FFFD.
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  out += QString::fromUcs4(&code, 1).toStdString();
  // The index i starts behind the '&', hence the 1: for "&#65;" it ends at 4 and 5 bytes are
  // reported.
  return i + 1;
}

// The value of attribute name in a start tag's attribute text; empty when it has none.
std::string AttributeValue(std::string_view attributes, std::string_view name) {
  // The name must be given in lower case, as the attribute names are lowered before comparing. The
  // first attribute of that name wins.
  size_t i = 0;
  while (i < attributes.size()) {
    while (i < attributes.size() && (IsSpace(attributes[i]) || attributes[i] == '/')) ++i;
    const size_t name_at = i;
    while (i < attributes.size() && !IsSpace(attributes[i]) && attributes[i] != '=' &&
           attributes[i] != '/')
      ++i;
    const std::string attribute = Lower(attributes.substr(name_at, i - name_at));
    while (i < attributes.size() && IsSpace(attributes[i])) ++i;
    std::string_view value;
    if (i < attributes.size() && attributes[i] == '=') {
      ++i;
      while (i < attributes.size() && IsSpace(attributes[i])) ++i;
      if (i < attributes.size() && (attributes[i] == '"' || attributes[i] == '\'')) {
        const char quote = attributes[i++];
        const size_t end = attributes.find(quote, i);
        // A value whose quote is never closed takes all the rest; i then lies past the end, which
        // ends the loop.
        const size_t stop = end == std::string_view::npos ? attributes.size() : end;
        value = attributes.substr(i, stop - i);
        i = stop + 1;
      } else {
        // Only a blank ends an unquoted value, so the slashes of href=/a/b stay in it.
        const size_t start = i;
        while (i < attributes.size() && !IsSpace(attributes[i])) ++i;
        value = attributes.substr(start, i - start);
      }
    }
    if (attribute == name) {
      std::string decoded;
      for (size_t at = 0; at < value.size(); ++at) {
        // References count in values too: "?x=1&amp;y=2" becomes "?x=1&y=2".
        const size_t took = value[at] == '&' ? DecodeEntity(value, at, decoded) : 0;
        if (took == 0)
          decoded += value[at];
        else
          at += took - 1;
      }
      return decoded;
    }
    if (i == name_at) ++i;  // nothing taken: move on
  }
  return {};
}

// Whether address has base's scheme, host and port.
bool IsSameOrigin(const QUrl& address, const QUrl& base) {
  const auto default_port = [](const QUrl& url) {
    return url.port(url.scheme().compare("https", Qt::CaseInsensitive) == 0 ? 443 : 80);
  };
  return address.scheme().compare(base.scheme(), Qt::CaseInsensitive) == 0 &&
         address.host().compare(base.host(), Qt::CaseInsensitive) == 0 &&
         default_port(address) == default_port(base);
}

// Collects the shown page: text runs, links, pictures and line breaks, within the limits.
class BannerWriter {
 public:
  BannerWriter(const QUrl& base, const BannerPictureSource& pictures)
      : base_(base), source_(pictures) {}

  bool Full() const { return text_left_ <= 0; }

  void Text(const std::string& utf8) {
    for (char c : utf8) {
      if (IsSpace(c)) {
        // A run of blanks is only remembered here and written as one blank before the next
        // character, even when that comes in a later call. At the start of a line it is dropped.
        blank_ = !pending_.empty() || shown_any_on_line_;
      } else {
        if (blank_) pending_ += ' ';
        blank_ = false;
        pending_ += c;
      }
    }
    Flush();
  }

  // A line ends; the break is written only before what follows, so no line is empty.
  void LineBreak() {
    Flush();
    blank_ = false;
    // Several block tags in a row, as in "</p><p>", give one break, and a break at the very start
    // or end of the page is never written.
    if (shown_any_on_line_) break_pending_ = true;
    shown_any_on_line_ = false;
  }

  void OpenLink(const std::string& href) {
    Flush();
    // Links don't nest. The open one is closed even when the new address is then refused, and the
    // text that follows is plain.
    CloseLink();
    if (links_ >= kBannerLinkLimit || href.size() > 2048) return;
    const QUrl url = base_.resolved(QUrl(QString::fromUtf8(href.data(), href.size())));
    const QString scheme = url.scheme().toLower();
    // Any other scheme, such as "javascript", gets no tag; its link text is still shown.
    if (!url.isValid() || (scheme != "http" && scheme != "https")) return;
    // Written before the tag, so that the break stands outside the link.
    WriteBreak();
    // A blank before the link is no part of it.
    if (blank_) html_ += ' ';
    blank_ = false;
    // Escaping keeps a quote in the address from ending the attribute.
    html_ += "<a href=\"" + url.toString(QUrl::FullyEncoded).toHtmlEscaped() + "\">";
    link_open_ = true;
    ++links_;
  }

  void CloseLink() {
    Flush();
    if (!link_open_) return;
    html_ += "</a>";
    link_open_ = false;
  }

  // An <img>: one of the host's own pictures where it stands, or else its alt text.
  void Image(const std::string& src, const std::string& alt) {
    if (source_ && pictures_asked_ < kBannerPictureLimit && !src.empty() && src.size() <= 2048) {
      const QUrl url = base_.resolved(QUrl(QString::fromUtf8(src.data(), src.size())));
      if (url.isValid() && IsSameOrigin(url, base_)) {
        // Counted before the source is asked, so pictures that come back null use up the limit
        // too.
        ++pictures_asked_;
        const QImage picture = source_(url);
        if (!picture.isNull()) {
          Flush();
          WriteBreak();
          if (blank_) html_ += ' ';
          const QSizeF size = picture.deviceIndependentSize();
          // The address carries the image's cacheKey. The copy put into page_.pictures shares the
          // same data and so has the same key, which ties the tag to its picture.
          html_ += QString("<img src=\"banner-picture:%1\" width=\"%2\" height=\"%3\">")
                       .arg(picture.cacheKey())
                       .arg(std::lround(size.width()))
                       .arg(std::lround(size.height()));
          page_.pictures.push_back(picture);
          shown_any_on_line_ = true;
          blank_ = false;
          return;
        }
      }
    }
    // Reached whenever no picture was written: no source, limit used up, another origin or a null
    // image.
    Text(alt);
  }

  BannerPage Finish() {
    CloseLink();
    page_.html = "<html><body>" + html_ + "</body></html>";
    // Links alone don't make a page non-empty: it takes at least one character of text or one
    // picture. The page is moved out next, so Finish must be the last call.
    page_.empty = text_left_ == kBannerTextLimit && page_.pictures.empty();
    return std::move(page_);
  }

 private:
  void Flush() {
    // Once the text limit is used up, further text is dropped.
    if (pending_.empty() || Full()) {
      pending_.clear();
      return;
    }
    QString text = QString::fromUtf8(pending_.data(), static_cast<qsizetype>(pending_.size()));
    pending_.clear();
    // The limit counts UTF-16 units before escaping, so an '&' costs one although "&amp;" is
    // written.
    if (text.size() > text_left_) text.truncate(text_left_);
    text_left_ -= static_cast<int>(text.size());
    WriteBreak();
    html_ += text.toHtmlEscaped();
    shown_any_on_line_ = true;
  }

  void WriteBreak() {
    if (break_pending_) html_ += "<br>";
    break_pending_ = false;
  }

  QUrl base_;
  // Held by reference: the source must outlive the writer, as it does in BannerPageHtml.
  const BannerPictureSource& source_;
  BannerPage page_;
  QString html_;
  std::string pending_;
  int text_left_ = kBannerTextLimit;
  int links_ = 0;
  int pictures_asked_ = 0;
  bool link_open_ = false;
  bool blank_ = false;
  bool shown_any_on_line_ = false;
  bool break_pending_ = false;
};

}  // namespace

BannerPage BannerPageHtml(std::string_view page, const QUrl& base,
                          const BannerPictureSource& pictures) {
  BannerWriter out(base, pictures);
  std::string text;
  size_t i = 0;
  // Full() can change only where text is handed over, that is at a tag, so a long run is collected
  // whole and cut by the writer.
  while (i < page.size() && !out.Full()) {
    const char c = page[i];
    if (c == '&') {
      const size_t took = DecodeEntity(page, i, text);
      if (took == 0) text += c;
      i += took == 0 ? 1 : took;
      continue;
    }
    if (c != '<') {
      text += c;
      ++i;
      continue;
    }
    // Markup: a comment, a declaration, or a tag.
    if (page.compare(i, 4, "<!--") == 0) {
      // The collected text isn't handed over here, so "ab<!-- x -->cd" stays one word. A comment
      // that never ends hides the rest of the page.
      const size_t end = page.find("-->", i + 4);
      i = end == std::string_view::npos ? page.size() : end + 3;
      continue;
    }
    const bool closing = i + 1 < page.size() && page[i + 1] == '/';
    const size_t name_at = i + (closing ? 2 : 1);
    if (name_at < page.size() && (page[name_at] == '!' || page[name_at] == '?')) {
      const size_t end = page.find('>', name_at);
      i = end == std::string_view::npos ? page.size() : end + 1;
      continue;
    }
    if (name_at >= page.size() || !std::isalpha(static_cast<unsigned char>(page[name_at]))) {
      text += c;  // a lone '<' is text
      ++i;
      continue;
    }
    size_t name_end = name_at;
    while (name_end < page.size() && std::isalnum(static_cast<unsigned char>(page[name_end])))
      ++name_end;
    // The tag ends at the first '>' outside quotes.
    size_t end = name_end;
    char quote = 0;
    // In <img alt="a>b"> the first '>' is part of the value. A quote left open makes the tag run
    // to the end of the page.
    while (end < page.size() && (quote != 0 || page[end] != '>')) {
      if (quote != 0 && page[end] == quote)
        quote = 0;
      else if (quote == 0 && (page[end] == '"' || page[end] == '\''))
        quote = page[end];
      ++end;
    }
    const std::string name = Lower(page.substr(name_at, name_end - name_at));
    const std::string_view attributes = page.substr(name_end, end - name_end);
    i = end == page.size() ? end : end + 1;

    // The text before the tag goes out first, so that a link or break takes effect behind it.
    out.Text(text);
    text.clear();
    if (!closing && IsHiddenElement(name)) {
      // Its content up to its end tag is no text of the page.
      const std::string end_tag = "</" + name;
      size_t at = i;
      while (at < page.size() && !StartsWithNoCase(page, at, end_tag)) ++at;
      // Without an end tag at equals page.size(), find gives npos and the rest of the page is
      // skipped.
      const size_t close = page.find('>', at);
      i = close == std::string_view::npos ? page.size() : close + 1;
      continue;
    }
    if (name == "a") {
      if (closing)
        out.CloseLink();
      else
        out.OpenLink(AttributeValue(attributes, "href"));
    } else if (name == "img") {
      if (!closing) out.Image(AttributeValue(attributes, "src"), AttributeValue(attributes, "alt"));
    } else if (IsBlockElement(name)) {
      // Start and end tags are treated alike; the writer merges their breaks.
      out.LineBreak();
    } else if (name == "td" || name == "th") {
      // Keeps table cells apart: "<td>a</td><td>b</td>" reads "a b".
      out.Text(" ");
    }
  }
  // The text behind the last tag has no tag to hand it over.
  out.Text(text);
  return out.Finish();
}

QImage DecodeBannerPicture(const QByteArray& bytes, QSize strip, qreal device_pixel_ratio) {
  // The format by its signature, so that no other image reader is ever asked.
  const char* format = nullptr;
  if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
    format = "png";
  else if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
    format = "gif";
  else if (bytes.startsWith("\xFF\xD8\xFF"))
    format = "jpeg";
  if (format == nullptr) return {};
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  QImageReader reader(&buffer, format);
  // Holds the reader to the format named above instead of letting it choose one from the content.
  reader.setDecideFormatFromContent(false);
  // The header's size decides before anything is decoded: a small file may claim a picture of
  // gigabytes.
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty() || size.width() > kBannerPictureSide ||
      size.height() > kBannerPictureSide)
    return {};
  QImage picture;
  // The decoded size is checked again, as it need not match what the header claimed.
  if (!reader.read(&picture) || picture.isNull() || picture.width() > kBannerPictureSide ||
      picture.height() > kBannerPictureSide)
    return {};
  const qreal ratio = device_pixel_ratio > 1 ? device_pixel_ratio : 1;
  // The strip in device pixels: 300 x 50 at ratio 2 gives 600 x 100, and a picture of 1200 x 100
  // is scaled to 600 x 50. Smaller pictures are never enlarged.
  const QSize room(std::lround(strip.width() * ratio), std::lround(strip.height() * ratio));
  if (!room.isEmpty() && (picture.width() > room.width() || picture.height() > room.height()))
    picture = picture.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  // With the ratio set, that 600 x 50 picture has a device-independent size of 300 x 25, the kind
  // of size BannerWriter::Image writes into the tag.
  picture.setDevicePixelRatio(ratio);
  return picture;
}
