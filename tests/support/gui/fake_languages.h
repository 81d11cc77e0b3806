// Language tables for widget tests: a language number and the texts a test puts in.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gui/app/languages.h"

class FakeLanguages final : public ILanguages {
 public:
  explicit FakeLanguages(int language = 1) : language_(language) {}

  void Set(const std::string& section, const std::string& key, const QString& text) {
    texts_[{section, key}] = text;
  }
  void SetFont(const std::string& section, LanguageFont font) { fonts_[section] = font; }

  // The count only lets a test check that references balance; reaching 0 deletes nothing.
  int AddRef() override { return ++refs_; }
  int Release() override { return --refs_; }  // the test owns the object
  int References() const { return refs_; }
  void AddCallBack(ILanguageCallBack* callback) override { callbacks_.push_back(callback); }
  void RemoveCallBack(ILanguageCallBack* callback) override {
    // Removes every entry of this pointer, so one added twice is gone after one call.
    std::erase(callbacks_, callback);
  }
  bool IsLoaded() const override { return true; }
  void SetLanguage(int language) override {
    // A new object with language 1, set to 2, reports 1 as the previous one. Setting the current
    // language again also notifies, with both numbers equal.
    prev_ = language_;
    language_ = language;
    // Walks a copy, since a callback that adds or removes entries in callbacks_ would invalidate
    // the iterators.
    for (ILanguageCallBack* callback : std::vector(callbacks_)) callback->OnLanguageChanged();
  }
  std::string GetTextA(std::string_view section, std::string_view key) const override {
    return GetText(section, key).toStdString();
  }
  QString GetText(std::string_view section, std::string_view key) const override {
    auto it = texts_.find({std::string(section), std::string(key)});
    return it == texts_.end() ? QString() : it->second;
  }
  const LanguageFont* GetFont(std::string_view section) const override {
    auto it = fonts_.find(std::string(section));
    // A section without a font gets that of FONT_DEFAULT, or null if the test set none. The
    // pointer leads into the map, whose nodes stay put when others are added.
    if (it == fonts_.end()) it = fonts_.find("FONT_DEFAULT");
    return it == fonts_.end() ? nullptr : &it->second;
  }
  void InitLanguage() override {}
  int GetLanguage() const override { return language_; }
  int GetPrevLanguage() const override { return prev_; }

 private:
  int language_;
  int prev_ = 0;
  int refs_ = 0;
  std::vector<ILanguageCallBack*> callbacks_;
  std::map<std::pair<std::string, std::string>, QString> texts_;
  std::map<std::string, LanguageFont> fonts_;
};
