/*
 * Picks a locale name from the environment and maps it to one of the GUI's language numbers.
 */
#include "common/system_language.h"

#include <cstdlib>

int LanguageFromLocale(std::string_view locale) {
  // Without "." or "@" the search gives npos, and substr keeps the whole name.
  std::string_view name = locale.substr(0, locale.find_first_of(".@"));
  if (name == "zh_CN" || name == "zh_SG") return kLangChineseSimplified;
  if (name == "zh_TW" || name == "zh_HK" || name == "zh_MO") return kLangChineseTrad;
  return kLangEnglish;
}

int GetSystemLanguage() {
  // LC_ALL overrides the other two, and an empty variable counts as unset.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return LanguageFromLocale(value);
  }
  return kLangEnglish;
}
