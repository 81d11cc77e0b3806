// Scenes of the screenshot tool: each area of the GUI adds one file under screens/ that
// builds its windows and controls in every state worth looking at and hands them to the sink.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class ILanguages;

class ScreenSink {
 public:
  // Saves the widget as it paints now, as <language folder>/<name>.png. Show it first.
  virtual void Save(const QString& name, QWidget& widget) = 0;

 protected:
  ~ScreenSink() = default;
};

struct ScreenContext {
  ILanguages* languages;  // loaded with the language being rendered
  int language;           // 0 simplified Chinese, 1 English, 2 traditional Chinese
};

using ScreenScene = std::function<void(const ScreenContext&, ScreenSink&)>;

// Every scene; a file adds its own with a static ScreenRegistration.
std::vector<ScreenScene>& ScreenScenes();
struct ScreenRegistration {
  explicit ScreenRegistration(ScreenScene scene) { ScreenScenes().push_back(std::move(scene)); }
};
