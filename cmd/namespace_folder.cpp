#include "cmd/namespace_folder.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "cmd/command_table.h"
#include "common/file_util.h"
#include "common/local_text.h"
#include "common/namespace_place.h"
#include "common/profile_file.h"
#include "common/system_language.h"
#include "common/xml_splice.h"

namespace {

// A quoted folder ending in a backslash reaches us with a trailing quote of its own.
std::string StripQuotes(std::string text) {
  if (!text.empty() && text.front() == '"') text.erase(0, 1);
  if (!text.empty() && text.back() == '"') text.pop_back();
  return text;
}

const char* LanguageFile(int language) {
  switch (language) {
    case kLangChineseSimplified: return "ChineseSimplified.vdl";
    case kLangChineseTrad: return "ChineseTrad.vdl";
    default: return "English.vdl";
  }
}

}  // namespace

std::string NamespaceLabel() {
  std::string install;
  if (GetInstallDir(install) == 0) {
    std::optional<std::string> label = ReadProfileString(
        install + "/conf/" + LanguageFile(GetSystemLanguage()), "UI", "DIRVER_NAME");
    if (label && !label->empty() && IsPlainUtf8(*label)) return *label;
  }
  return "My Vardel";
}

bool AddNamespaceFolder(std::string target, std::string icon) {
  if (target.empty() || icon.empty()) return false;
  target = StripQuotes(std::move(target));
  icon = StripQuotes(std::move(icon));
  if (target.empty() || icon.empty()) return false;
  NamespacePlace place{NamespaceGuid(), LocalToUtf8(target), LocalToUtf8(icon),
                       NamespaceLabel()};
  // Said on the error output: standard output holds only the result.
  for (auto [text, what] : {std::pair{&place.icon, "the icon path"},
                            std::pair{&place.guid, "the identifier"}}) {
    if (IsPlainUtf8(*text)) continue;
    std::fprintf(stderr,
                 "Vardel_Cmd: %s cannot go into the file managers' places: it holds a control "
                 "character or is not UTF-8 text\n",
                 what);
    return false;
  }
  // A bookmark file we cannot parse is left alone, and the command says so.
  return AddNamespacePlace(place);
}
