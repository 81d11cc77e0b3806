// Language tables: every visible text of the GUI comes from one of three language files
// ("ChineseSimplified.vdl", "English.vdl", "ChineseTrad.vdl", INI files in UTF-8 or UTF-16 with a
// byte-order mark) in the configuration folder. CLanguages loads the current one, answers text
// and font lookups, switches language at run time and tells the registered windows. The
// language-file record serves the windows that read the file themselves.
#pragma once

#include <QString>

#include <map>
#include <string>
#include <string_view>
#include <vector>

class CVDConfig;

// A font section ("FONT_..."): face name (at most 31 characters; empty without FONT_NAME, which
// means the desktop's sans face), height in points, weight.
struct LanguageFont {
  QString face_name;
  int height = -12;
  int weight = 0;
};

class ILanguageCallBack {
 public:
  virtual void OnLanguageChanged() = 0;  // re-read texts and fonts

 protected:
  ~ILanguageCallBack() = default;
};

class ILanguages {
 public:
  virtual int AddRef() = 0;
  virtual int Release() = 0;  // at 0 the object is destroyed
  virtual void AddCallBack(ILanguageCallBack* callback) = 0;     // once per window
  virtual void RemoveCallBack(ILanguageCallBack* callback) = 0;
  virtual bool IsLoaded() const = 0;  // at least one text section loaded
  virtual void SetLanguage(int language) = 0;
  // Text of a key (lookups are case-sensitive); empty when missing. GetTextA gives it in the
  // locale's code set, like every other narrow text of the GUI.
  virtual std::string GetTextA(std::string_view section, std::string_view key) const = 0;
  virtual QString GetText(std::string_view section, std::string_view key) const = 0;
  // The entry of that font section, else of "FONT_DEFAULT", else null.
  virtual const LanguageFont* GetFont(std::string_view section) const = 0;
  virtual void InitLanguage() = 0;
  virtual int GetLanguage() const = 0;
  virtual int GetPrevLanguage() const = 0;  // before the last SetLanguage

 protected:
  virtual ~ILanguages() = default;
};

// The text of a key; empty also where a window has no languages (made without them, in tests).
inline QString LanguageText(const ILanguages* languages, std::string_view section,
                            std::string_view key) {
  return languages != nullptr ? languages->GetText(section, key) : QString();
}

// File name of a language number; empty for a number other than 0, 1 and 2.
QString LanguageFileName(int language);
// Where the language files are: the configuration folder.
QString LanguageFolder();

class CLanguages final : public ILanguages {
 public:
  // Created on first use (loading the language of the configuration, else of the system),
  // with one more reference for each call.
  static ILanguages* GetInstance();

  CLanguages();  // runs InitLanguage
  ~CLanguages() override = default;
  CLanguages(const CLanguages&) = delete;
  CLanguages& operator=(const CLanguages&) = delete;

  int AddRef() override;
  int Release() override;
  void AddCallBack(ILanguageCallBack* callback) override;
  void RemoveCallBack(ILanguageCallBack* callback) override;
  bool IsLoaded() const override { return !texts_.empty(); }
  void SetLanguage(int language) override;
  std::string GetTextA(std::string_view section, std::string_view key) const override;
  QString GetText(std::string_view section, std::string_view key) const override;
  const LanguageFont* GetFont(std::string_view section) const override;
  void InitLanguage() override;
  int GetLanguage() const override { return language_; }
  int GetPrevLanguage() const override { return prev_language_; }

  const QString& FilePath() const { return path_; }

 private:
  void LoadFile();

  std::vector<ILanguageCallBack*> callbacks_;
  int ref_count_ = 0;
  QString path_;
  std::map<std::string, std::map<std::string, QString, std::less<>>, std::less<>> texts_;
  std::map<std::string, LanguageFont, std::less<>> fonts_;
  int language_ = kNoLanguage;
  int prev_language_ = 0;

  static constexpr int kNoLanguage = -1;
};

// The language number a "Language" setting selects: nullopt-like -1 for an empty or negative
// setting (the system's language then decides), 0 and 2 as they are, any other number 1.
int LanguageFromSetting(const std::string& setting);

// Which file and language are current, for the windows that read the language file directly.
struct LanguageFileRecord {
  QString path;       // full path of the file
  QString file_name;  // at most 259 characters
  int language = 1;
};
// Filled on first use from the system's language and the "Language" setting, then unchanged.
LanguageFileRecord& GetLanguageFile();
// The record for a given system language and setting (what GetLanguageFile fills in).
LanguageFileRecord MakeLanguageFile(int system_language, const std::string& setting);
// Stores the name (cut to 259 characters) and, when it is not empty, makes it the last
// component of the record's path.
void SetLanguageFileName(const QString& file_name, LanguageFileRecord& record);
// A value of the file, at most 259 characters; empty when missing.
QString ReadIniString(std::string_view section, std::string_view key, const QString& path);
