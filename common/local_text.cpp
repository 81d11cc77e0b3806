/*
 * Picks a language class from the name of the locale's code set and converts text between that
 * code set and UTF-8 accordingly. The short overloads look the locale up on each call and pass the
 * class on; the long ones can be given a fixed class and then do not depend on the environment.
 */
#include "common/local_text.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cctype>

#include "common/charset.h"

TextLanguage TextLanguageFromCodeSet(std::string_view code_set) {
  std::string name(code_set);
  // The names are compared in upper case, so "gb18030" and "GB18030" are the same. The unsigned
  // char parameter matters, as toupper is undefined for negative values.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (name == "GB2312" || name == "GBK" || name == "GB18030" || name == "EUC-CN")
    return TextLanguage::kChineseSimplified;
  if (name == "BIG5" || name == "BIG5-HKSCS") return TextLanguage::kChineseTrad;
  if (name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII")
    return TextLanguage::kEnglish;
  return TextLanguage::kOther;
}

TextLanguage GetTextLanguage() {
  // Builds a separate locale object from the environment, leaving the process's own locale as it
  // is.
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return TextLanguage::kOther;
  // The name belongs to the locale object, so it is evaluated before that is freed.
  TextLanguage language = TextLanguageFromCodeSet(nl_langinfo_l(CODESET, loc));
  freelocale(loc);
  return language;
}

std::string LocalToUtf8(const std::string& text, TextLanguage language) {
  switch (language) {
    case TextLanguage::kChineseSimplified: {
      // An empty result is the signal to try the second code set.
      std::string out = ConvertCharset("GB2312", "UTF-8", text);
      return out.empty() ? ConvertCharset("BIG5", "UTF-8", text) : out;
    }
    case TextLanguage::kChineseTrad:
      // There is no second attempt in this direction, unlike in Utf8ToLocal.
      return ConvertCharset("BIG5", "UTF-8", text);
    case TextLanguage::kEnglish:
      return ConvertCharset("ASCII", "UTF-8", text);
    case TextLanguage::kOther:
      break;
  }
  return text;
}

std::string Utf8ToLocal(const std::string& text, TextLanguage language) {
  switch (language) {
    case TextLanguage::kChineseSimplified: {
      std::string out = ConvertCharset("UTF-8", "GB2312", text);
      return out.empty() ? ConvertCharset("UTF-8", "BIG5", text) : out;
    }
    case TextLanguage::kChineseTrad: {
      std::string out = ConvertCharset("UTF-8", "BIG5", text);
      return out.empty() ? ConvertCharset("UTF-8", "GB2312", text) : out;
    }
    case TextLanguage::kEnglish:
      return ConvertCharset("UTF-8", "ASCII", text);
    case TextLanguage::kOther:
      break;
  }
  return text;
}

std::string LocalToUtf8(const std::string& text) { return LocalToUtf8(text, GetTextLanguage()); }
std::string Utf8ToLocal(const std::string& text) { return Utf8ToLocal(text, GetTextLanguage()); }
