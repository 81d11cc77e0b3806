// Renders every window and control state of the GUI in the three languages:
//   vardel_screenshots OUT_DIR LANGUAGE_FILE_DIR
// writes OUT_DIR/zh_CN/<name>.png, OUT_DIR/en/<name>.png and OUT_DIR/zh_TW/<name>.png. The
// language files are copied into a temporary installation tree, so nothing of the user's is read.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "gui/app/folders.h"
#include "gui/app/gui_platform.h"
#include "gui/app/languages.h"
#include "gui/tools/screens.h"
#include "gui/widgets/skin.h"

std::vector<ScreenScene>& ScreenScenes() {
  static std::vector<ScreenScene> scenes;
  return scenes;
}

namespace {

// The windows ask whether the service is installed and runs; pictures never touch the user's
// real service manager, so the answer is always yes and nothing is changed.
class RunningService final : public ServiceManager {
 public:
  bool IsInstalled(const std::string&) override { return true; }
  bool IsEnabled(const std::string&) override { return true; }
  bool Install(const std::string&, const std::string&, const std::string&) override { return true; }
  bool Uninstall(const std::string&) override { return true; }
  bool IsActive(const std::string&) override { return true; }
  bool Stop(const std::string&) override { return true; }
  bool Start(const std::string&) override { return true; }
  bool Enable(const std::string&) override { return true; }
  bool Disable(const std::string&) override { return true; }
  SystemUnit ReadSystemUnit(const std::string&) override { return {}; }
  void NotifyReady() override {}
  void NotifyStopping() override {}
};

class FolderSink final : public ScreenSink {
 public:
  explicit FolderSink(QString folder) : folder_(std::move(folder)) {}
  void Save(const QString& name, QWidget& widget) override {
    QApplication::processEvents();
    const QString path = folder_ + '/' + name + ".png";
    if (!widget.grab().save(path, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      failed_ = true;
    }
    ++count_;
  }
  bool Failed() const { return failed_; }
  int Count() const { return count_; }

 private:
  QString folder_;
  bool failed_ = false;
  int count_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUT_DIR LANGUAGE_FILE_DIR\n", argv[0]);
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  const QString language_files = QString::fromLocal8Bit(argv[2]);
  QTemporaryDir tree;
  if (!tree.isValid() || !QDir(tree.path()).mkpath("conf") || !QDir(tree.path()).mkpath("bin"))
    return 1;
  for (const char* name : {"ChineseSimplified.vdl", "English.vdl", "ChineseTrad.vdl"}) {
    if (!QFile::copy(language_files + '/' + name, tree.path() + "/conf/" + name)) {
      std::fprintf(stderr, "cannot copy %s from %s\n", name, qPrintable(language_files));
      return 1;
    }
  }
  SetProgramPath((tree.path() + "/bin/Vardel").toStdString());
  // The local banner page and its pictures, as the installation puts them in the configuration
  // folder: every window with a banner shows it, whichever scene comes first.
  QFile::copy(QStringLiteral(VARDEL_ROAMING_SOURCE "/HtmlDlg.htm"), tree.path() + "/conf/HtmlDlg.htm");
  for (const char* name : {"banner_ch.gif", "banner_en.gif", "banner_tw.gif", "banner_ch@2x.gif",
                           "banner_en@2x.gif", "banner_tw@2x.gif"})
    QFile::copy(QStringLiteral(VARDEL_ROAMING_BUILT "/") + name, tree.path() + "/conf/" + name);
  GuiPlatform platform;
  platform.service_manager = std::make_shared<RunningService>();
  SetGuiPlatform(platform);
  CLanguages languages;
  languages.AddRef();
  const struct { int number; const char* folder; } kLanguages[] = {
      {0, "zh_CN"}, {1, "en"}, {2, "zh_TW"}};
  int total = 0;
  for (const auto& language : kLanguages) {
    const QString folder = out + '/' + language.folder;
    if (!QDir().mkpath(folder)) return 1;
    languages.SetLanguage(language.number);
    if (!LoadSkin(QStringLiteral(VARDEL_SKIN_PROGRAM_FOLDER), language.number)) {
      std::fprintf(stderr, "cannot load the skin of language %d from %s\n", language.number,
                   VARDEL_SKIN_PROGRAM_FOLDER);
      return 1;
    }
    FolderSink sink(folder);
    const ScreenContext context{&languages, language.number};
    for (const ScreenScene& scene : ScreenScenes()) scene(context, sink);
    if (sink.Failed()) return 1;
    total += sink.Count();
  }
  std::printf("%d pictures in %s\n", total, qPrintable(out));
  return 0;
}
