/*
 * Text helpers without shared changing state: replacing and cutting text, picking category names,
 * testing e-mail addresses, and converting between narrow text, UTF-8 and QString. Each works on
 * its arguments and returns a new value, so calls need no order.
 */
#include "gui/app/texts.h"

#include <QStringDecoder>

#include <regex>

#include "common/str_util.h"
#include "common/system_language.h"

std::string ReplaceUntilGone(const std::string& text, const std::string& search,
                             const std::string& replacement) {
  // A replacement holding the search text would be found again for ever: one pass then.
  if (search.empty() || replacement.find(search) != std::string::npos)
    return ReplaceAll(text, search, replacement);
  std::string out = text;
  size_t from = 0;
  for (size_t at; (at = out.find(search, from)) != std::string::npos;) {
    // With "//" replaced by "/", "a////b" is hit at 1 and becomes "a///b"; the search resumes at
    // 0, since the new "/" may pair with a neighbour, and two more rounds leave "a/b".
    out.replace(at, search.size(), replacement);
    // The text before the replaced part is unchanged and held no occurrence, so the next one
    // can only start where it overlaps the replacement; no need to rescan from the beginning.
    from = at >= search.size() - 1 ? at - (search.size() - 1) : 0;
  }
  return out;
}

QString TextBetween(const QString& text, const QString& first_marker,
                    const QString& second_marker) {
  qsizetype first = text.indexOf(first_marker);
  if (first < 0) return {};
  qsizetype start = first + first_marker.size();
  qsizetype second = text.indexOf(second_marker);
  if (second < start) return {};
  return text.mid(start, second - start);
}

QString CategoryName(const QString& key, int language) {
  struct Category {
    const char* key;
    const char* chinese;
    const char* english;
  };
  static const Category kCategories[] = {
      {"PICTURE", "照片", "Photos"},  {"MUSIC", "音乐", "Music"},     {"VIDEO", "视频", "Videos"},
      {"DOCUMENT", "文档", "Files"}, {"INSTANT", "即拍即传", "Album"},
  };
  // Only kLangChineseSimplified selects the Chinese name; any other language number gets the
  // English one.
  for (const Category& c : kCategories)
    if (key == QLatin1String(c.key))
      return QString::fromUtf8(language == kLangChineseSimplified ? c.chinese : c.english);
  return QStringLiteral("null");
}

bool IsValidEmail(const std::string& address) {
  static const std::regex pattern(
      "([0-9A-Za-z\\-_\\.]+)@([0-9A-Za-z\\-_]+\\.[A-Za-z]{2,3}(\\.[A-Za-z]{2})?)");
  return std::regex_match(address, pattern);
}

QString PercentEncodeAll(const QString& text) {
  static const char kHex[] = "0123456789abcdef";
  QByteArray bytes = text.toUtf8();
  QString out;
  out.reserve(bytes.size() * 3);
  for (char c : bytes) {
    // Where char is signed, bytes from 0x80 up would be negative and the shift would index before
    // kHex. As unsigned, byte 0xC3 gives digits 12 and 3, so "é" (C3 A9) becomes "%c3%a9".
    auto b = static_cast<unsigned char>(c);
    out += u'%';
    out += QLatin1Char(kHex[b >> 4]);
    out += QLatin1Char(kHex[b & 15]);
  }
  return out;
}

QString LocalToWide(const std::string& text) {
  // The explicit size keeps zero bytes inside the text from ending it early.
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<QString> Utf8ToWide(std::string_view text) {
  QStringDecoder decode(QStringDecoder::Utf8);
  QString out = decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  if (decode.hasError()) return std::nullopt;
  return out;
}

std::string WideToUtf8(const QString& text) { return text.toUtf8().toStdString(); }
