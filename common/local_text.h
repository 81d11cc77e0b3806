// Narrow text of this process in its locale's code set, to UTF-8 and back. The GUI and the
// command tool read and write the local code set; the service and the wire speak UTF-8.
#pragma once

#include <string>
#include <string_view>

// Which code set narrow text of this process is in, as far as the conversions below care.
enum class TextLanguage { kChineseSimplified, kChineseTrad, kEnglish, kOther };
// From the code set name: GB2312, GBK, GB18030 simplified; BIG5, BIG5-HKSCS traditional; ASCII
// (ANSI_X3.4-1968) English; anything else, UTF-8 above all, other (no conversion).
TextLanguage TextLanguageFromCodeSet(std::string_view code_set);
// The code set of the environment's locale.
TextLanguage GetTextLanguage();

// Local narrow text to UTF-8 and back, by the code set's language: simplified Chinese
// "GB2312" (then "BIG5" when that gives nothing), traditional Chinese "BIG5" (back: then
// "GB2312"), English "ASCII", other copied unchanged. A failing conversion keeps the input.
std::string LocalToUtf8(const std::string& text, TextLanguage language);
std::string Utf8ToLocal(const std::string& text, TextLanguage language);
std::string LocalToUtf8(const std::string& text);
std::string Utf8ToLocal(const std::string& text);
