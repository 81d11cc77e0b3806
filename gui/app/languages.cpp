/*
 * Loads the interface texts and fonts of the chosen language from its file in the configuration
 * folder. CLanguages is a counted single object: its constructor picks the language from the
 * settings or the system, SetLanguage fills the section tables and tells the registered callbacks,
 * and GetText and GetFont look things up in those tables. Separately, a LanguageFileRecord holds
 * the name and path of a language file, and ReadIniString reads single values straight from a file
 * at a given path.
 */
#include "gui/app/languages.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "gui/app/ini_file.h"
#include "gui/app/vd_config.h"
#include "gui/app/vd_util.h"

namespace {

constexpr qsizetype kMaxLine = 299;      // longest text line read from a section
constexpr qsizetype kMaxFaceName = 31;
constexpr qsizetype kMaxIniString = 259;
constexpr const char* kFontMarker = "FONT_";
constexpr const char* kDefaultFont = "FONT_DEFAULT";

std::unique_ptr<CLanguages> g_languages;

QString Utf16Cut(const QString& text, qsizetype max) {
  if (text.size() <= max) return text;
  // Never leave half of a surrogate pair behind.
  qsizetype n = max;
  // If the last unit kept is the first half of a pair, it goes too: a cut at 299 then leaves 298
  // units.
  if (text[n - 1].isHighSurrogate()) --n;
  return text.left(n);
}

QString SectionName(std::string_view section) {
  return QString::fromUtf8(section.data(), static_cast<qsizetype>(section.size()));
}

int AtoI(const std::string& text) { return std::atoi(text.c_str()); }

}  // namespace

QString LanguageFileName(int language) {
  switch (language) {
    case kLangChineseSimplified: return QStringLiteral("ChineseSimplified.vdl");
    case kLangEnglish: return QStringLiteral("English.vdl");
    case kLangChineseTrad: return QStringLiteral("ChineseTrad.vdl");
  }
  return {};
}

QString LanguageFolder() { return QString::fromStdString(CVDUtil::GetConfDir()); }

int LanguageFromSetting(const std::string& setting) {
  if (setting.empty()) return -1;
  // Text that does not start with a number reads as 0. Empty or negative settings give -1, meaning
  // no choice, while numbers other than the two Chinese ones fall back to English.
  int number = AtoI(setting);
  if (number < 0) return -1;
  return number == kLangChineseSimplified || number == kLangChineseTrad ? number : kLangEnglish;
}

// ---------------------------------------------------------------------------------------------

ILanguages* CLanguages::GetInstance() {
  // The pointer is set only once the constructor has finished, so nothing the constructor runs may
  // call GetInstance, or it would build another object without end. Each call adds a reference
  // that the caller gives back with Release.
  if (!g_languages) g_languages = std::make_unique<CLanguages>();
  g_languages->AddRef();
  return g_languages.get();
}

CLanguages::CLanguages() { InitLanguage(); }

int CLanguages::AddRef() { return ++ref_count_; }

int CLanguages::Release() {
  // The count is copied first because the members are gone once reset has destroyed the object.
  int count = --ref_count_;
  if (count <= 0 && g_languages.get() == this) g_languages.reset();  // destroys this object
  return count;
}

void CLanguages::AddCallBack(ILanguageCallBack* callback) {
  // Null and repeated registrations are ignored, so one RemoveCallBack undoes several AddCallBack
  // calls for the same object.
  if (callback && std::find(callbacks_.begin(), callbacks_.end(), callback) == callbacks_.end())
    callbacks_.push_back(callback);
}

void CLanguages::RemoveCallBack(ILanguageCallBack* callback) {
  callbacks_.erase(std::remove(callbacks_.begin(), callbacks_.end(), callback), callbacks_.end());
}

void CLanguages::InitLanguage() {
  CVDConfig* config = CVDConfig::GetInstance();
  // The system's language is used when the configuration cannot be loaded or holds no choice.
  int language = config->Load() ? LanguageFromSetting(config->GetLanguage()) : -1;
  SetLanguage(language >= 0 ? language : GetSystemLanguage());
}

void CLanguages::SetLanguage(int language) {
  // The tables are emptied, then loaded, and only then are the callbacks told, so they find the
  // new texts. Clearing also ends the life of the pointers GetFont gave out.
  texts_.clear();
  fonts_.clear();
  prev_language_ = language_;
  language_ = language;
  QString file = LanguageFileName(language);
  // A number without a file leaves path_ as it was, so the former language's file is loaded again.
  if (!file.isEmpty()) path_ = LanguageFolder() + u'/' + file;
  LoadFile();
  // A window may remove itself (or another) while it is told; only those still registered
  // hear of the change, each once.
  std::vector<ILanguageCallBack*> targets = callbacks_;
  // Walks a copy because a callback may change callbacks_ during the loop. One added during this
  // round is not told of it.
  for (ILanguageCallBack* callback : targets)
    if (std::find(callbacks_.begin(), callbacks_.end(), callback) != callbacks_.end())
      callback->OnLanguageChanged();
}

void CLanguages::LoadFile() {
  if (path_.isEmpty()) return;
  // A missing or unreadable file gives no sections, so the tables stay empty and lookups find
  // nothing.
  const IniFile file = IniFile::Load(path_.toStdString());
  // One pass over the file: it is read at every start, before the first window.
  for (const IniFile::Section& section : file.Sections()) {
    std::string name = section.name.toStdString();
    // Sections with the marker in their name describe fonts and do not enter the text tables. The
    // match is case-sensitive, unlike IniFile's own lookups.
    if (section.name.contains(QLatin1String(kFontMarker))) {
      // Keys missing from the section leave the defaults of LanguageFont in place.
      LanguageFont font;
      auto value = [&section](QStringView key) { return IniFile::ValueIn(section.lines, key); };
      if (auto v = value(u"FONT_HEIGHT")) font.height = ParseProfileInt(*v);
      if (auto v = value(u"FONT_WEIGHT")) font.weight = ParseProfileInt(*v);
      if (auto v = value(u"FONT_NAME")) font.face_name = v->left(kMaxFaceName);
      fonts_[name] = font;
      continue;
    }
    auto& table = texts_[name];
    for (const QString& whole_line : section.lines) {
      // Cut before the split, so the limit covers the key and "=" as well as the text.
      QString line = Utf16Cut(whole_line, kMaxLine);
      qsizetype eq = line.indexOf(u'=');
      if (eq < 0) continue;
      // A text keeps its trailing blanks ("Device: " is followed directly by a name).
      qsizetype start = eq + 1;
      while (start < line.size() && line[start].isSpace()) ++start;
      // When a key is repeated, the last text wins here, whereas IniFile::ValueIn takes the first.
      table[line.left(eq).trimmed().toStdString()] = line.mid(start);
    }
  }
}

QString CLanguages::GetText(std::string_view section, std::string_view key) const {
  auto s = texts_.find(section);
  if (s == texts_.end()) return {};
  // An unknown section or key gives an empty string, so a caller cannot tell a missing text from
  // an empty one.
  auto k = s->second.find(key);
  return k == s->second.end() ? QString() : k->second;
}

std::string CLanguages::GetTextA(std::string_view section, std::string_view key) const {
  return Utf8ToLocal(WideToUtf8(GetText(section, key)));
}

const LanguageFont* CLanguages::GetFont(std::string_view section) const {
  auto f = fonts_.find(section);
  // A section without its own font gets the default one; nullptr comes back only when the file has
  // neither. The pointer holds until the next SetLanguage.
  if (f == fonts_.end()) f = fonts_.find(std::string_view(kDefaultFont));
  return f == fonts_.end() ? nullptr : &f->second;
}

// ---------------------------------------------------------------------------------------------

LanguageFileRecord MakeLanguageFile(int system_language, const std::string& setting) {
  LanguageFileRecord record;
  // Starts from the system's language, with English for those other than the two Chinese ones, so
  // the record has a valid file before the setting is looked at.
  record.language = system_language == kLangChineseSimplified || system_language == kLangChineseTrad
                        ? system_language
                        : kLangEnglish;
  record.file_name = LanguageFileName(record.language);
  record.path = LanguageFolder() + u'/' + record.file_name;
  if (!setting.empty() && AtoI(setting) >= 0) {
    // The number is kept as it is (the skins know no file for other numbers); only a known
    // number changes the file.
    record.language = AtoI(setting);
    QString file = LanguageFileName(record.language);
    if (!file.isEmpty()) SetLanguageFileName(file, record);
  }
  return record;
}

LanguageFileRecord& GetLanguageFile() {
  // Built once, at the first call. Later changes to the configuration do not reach the record;
  // callers change it through the returned reference.
  static LanguageFileRecord record = [] {
    CVDConfig* config = CVDConfig::GetInstance();
    std::string setting = config->Load() ? config->GetLanguage() : std::string();
    return MakeLanguageFile(GetSystemLanguage(), setting);
  }();
  return record;
}

void SetLanguageFileName(const QString& file_name, LanguageFileRecord& record) {
  record.file_name = Utf16Cut(file_name, kMaxIniString);
  // An empty name is stored, but the path keeps its former file.
  if (record.file_name.isEmpty()) return;
  qsizetype slash = record.path.lastIndexOf(u'/');
  // Only the part after the last slash changes: /srv/conf/English.vdl with "My.vdl" becomes
  // /srv/conf/My.vdl.
  record.path = (slash < 0 ? QString() : record.path.left(slash + 1)) + record.file_name;
}

QString ReadIniString(std::string_view section, std::string_view key, const QString& path) {
  // The whole file is read and parsed at each call, so changes on disk show at once, but many
  // lookups in a row are costly.
  std::optional<QString> value =
      IniFile::Load(path.toStdString()).Value(SectionName(section), SectionName(key));
  return value ? Utf16Cut(*value, kMaxIniString) : QString();
}
