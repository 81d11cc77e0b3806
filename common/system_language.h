// The languages the GUI speaks, and the one the system's locale asks for.
#pragma once

#include <string_view>

// Language numbers of the configuration, the language files and the skins.
inline constexpr int kLangChineseSimplified = 0;
inline constexpr int kLangEnglish = 1;
inline constexpr int kLangChineseTrad = 2;

// Language of a locale name such as "zh_CN.UTF-8": zh_CN and zh_SG simplified Chinese, zh_TW,
// zh_HK and zh_MO traditional Chinese, anything else English.
int LanguageFromLocale(std::string_view locale);
// The system's language, from the locale of the environment (LC_ALL, LC_MESSAGES, LANG).
int GetSystemLanguage();
