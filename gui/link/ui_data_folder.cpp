// The request object's data-folder operations: the six paths, the media folders, moving the
// data folder, its decoration for the file managers and the "My Vardel" place.
#include <QDir>
#include <QFile>

#include <chrono>

#include "common/file_util.h"
#include "common/namespace_place.h"
#include "common/process_run.h"
#include "common/system_language.h"
#include "common/xml_splice.h"
#include "gui/app/languages.h"
#include "gui/app/vd_config.h"
#include "gui/app/vd_log.h"
#include "gui/app/vd_util.h"
#include "gui/link/ui_data.h"

namespace {

constexpr const char* kLocalHost = "127.0.0.1";
constexpr const char* kDirectoryFile = ".directory";  // read by KDE's file managers

// The six fields in their order on the wire.
enum Field { kData = 0, kPictures = 1, kMusic = 2, kVideo = 3, kDocuments = 4, kInstant = 5 };

std::string Local(const QString& text) { return text.toLocal8Bit().toStdString(); }
QString Wide(const std::string& text) { return CVDUtil::AnsiToWString(text); }

std::string Installed(const std::string& setting, const std::string& below_install) {
  return setting.empty() ? CVDUtil::GetInstallDir(false) + below_install : setting;
}
std::string IconFile() {
  return Installed(GetDataFolderSettings().icon_file,
                   "/share/icons/hicolor/256x256/apps/vardel.png");
}
std::string HelpFolder() {
  return Installed(GetDataFolderSettings().help_folder, "/share/doc/vardel");
}
std::string CommandTool() {
  const std::string& tool = GetDataFolderSettings().command_tool;
  return tool.empty() ? CVDUtil::GetInstallDir(true) + "/Vardel_Cmd" : tool;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Replaces the file with the text through a new file and a rename: whatever stood under the
// name (a link, a second name of another file) is replaced, never written through.
bool WriteWholeFile(const std::string& path, const std::string& text) {
  return WriteFileAtomically(path, text, 0644, LinkPolicy::kReplace);
}

}  // namespace

DataFolderSettings& GetDataFolderSettings() {
  static DataFolderSettings settings;
  return settings;
}

const char* HelpFileName(int language) {
  switch (language) {
    case kLangChineseSimplified: return "瓦德帮助说明.pdf";
    case kLangChineseTrad: return "瓦徳幫助說明.pdf";
    default: return "Instructions for Vardel.pdf";
  }
}

bool ReadNamespaceTarget(const std::string& folder) {
  return ReadNamespaceTarget(kNamespaceFolderGuid, LocalToUtf8(folder));
}

void CUIData::SetDataFolderServices(const DataFolderServices& services) {
  std::lock_guard lock(folders_lock_);
  folder_services_ = services;
}

DefShareInfo CUIData::DefShareFolders() const {
  std::lock_guard lock(folders_lock_);
  return def_folders_;
}

bool CUIData::GetDefShare(QString& folder, bool create) {
  std::optional<DefShareInfo> dirs = DecodeDefShareInfo(SendRequest(op::Show_GetDefShare));
  // No answer (a busy or restarting service) says nothing about the data folder: only an answer
  // that names no folder means there is none yet.
  if (!dirs) return false;
  for (std::string& dir : *dirs) dir = Utf8ToLocal(dir);
  folder = Wide((*dirs)[kData]);
  {
    std::lock_guard lock(folders_lock_);
    def_folders_ = *dirs;
  }
  if (!create) return true;
  if (folder.isEmpty()) {
    const std::string home = Local(QDir::homePath());
    std::string chosen = CVDUtil::ReplaceAll(JoinPath(home, "Vardel"), "//", "/");
    // The caller gets the folder that was made.
    if (SetDefShare(chosen) == 0) folder = Wide(chosen);
  }
  RefreshDefaultFolder(false);
  return true;
}

int CUIData::SetDefShare(const std::string& new_folder) {
  // The service lists its folders as lines: a line break would make one name several folders.
  if (HasLineBreak(new_folder)) return kMoveRefused;
  QString wide = CVDUtil::TrimTrailingBackslash(Wide(new_folder));
  const std::string folder = Local(wide);
  const std::string parent = Local(wide.left(wide.lastIndexOf(u'/') + 1));
  const std::string old_folder = DefShareFolders()[kData];

  int result = 0;
  if (!old_folder.empty()) {
    result = CheckSharePath(parent, folder);
    if (result == kMoveRefused || result == kMoveSamePlace || result == kMoveCancelled)
      return result;
  }

  CVDConfig* config = nullptr;
  {
    std::lock_guard lock(folders_lock_);
    config = folder_services_.config;
  }
  if (config != nullptr && !old_folder.empty()) {
    std::lock_guard lock(config->Lock());
    // A synchronisation folder inside the data folder moves with it; compared by whole
    // components, so that a sibling sharing the name's beginning stays where it is.
    const std::string sync = config->GetSyncPath();
    const std::string old_base = Local(CVDUtil::TrimTrailingBackslash(Wide(old_folder)));
    if (sync == old_base || sync.rfind(old_base + "/", 0) == 0)
      config->SetSyncPath(CVDUtil::ReplaceAll(folder + sync.substr(old_base.size()), "//", "/"));
  }

  DefShareInfo body;
  BuildDefShareInfo(body, folder);
  CreateMediaFolders(body);
  {
    std::lock_guard lock(folders_lock_);
    def_folders_[kData] = body[kData];
  }
  RefreshDefaultFolder(false);
  {
    std::lock_guard lock(folders_lock_);
    def_folders_ = body;
  }
  DefShareInfo utf8 = body;
  for (std::string& dir : utf8) dir = LocalToUtf8(dir);
  const auto fields = EncodeDefShareInfo(utf8);
  SendRequest(op::Show_SetDefShare, {fields.begin(), fields.end()});
  return result;
}

void CUIData::RefreshShareFolder() { RefreshDefaultFolder(true); }

DefShareInfo BuildDefSharePaths(const std::string& folder) {
  // The folders lie on this machine, whose separator is "/" whatever device type the
  // service reports (a PC reports 2).
  const std::string separator = "/";
  const std::string base = !folder.empty() && folder.back() == '/' ? folder : folder + separator;
  auto category = [](const char* key) { return Local(CVDUtil::GetCategoryName(key)); };
  DefShareInfo body;
  body[kData] = folder;
  body[kPictures] = base + category("PICTURE");
  body[kMusic] = base + category("MUSIC");
  body[kVideo] = base + category("VIDEO");
  body[kDocuments] = base + category("DOCUMENT");
  body[kInstant] = body[kPictures] + separator + category("INSTANT");
  return body;
}

void CUIData::BuildDefShareInfo(DefShareInfo& body, const std::string& folder) {
  body = BuildDefSharePaths(folder);
}

void CUIData::CreateMediaFolders(const DefShareInfo& body) {
  for (Field field : {kVideo, kDocuments, kMusic, kPictures, kInstant}) {
    const std::string& path = body[field];
    if (path.empty() || CheckPathExists(path) == 0) continue;
    if (MakeDirs(path) != 0) VDLOG_WARNING("cannot create %s", path.c_str());
  }
}

void CUIData::RefreshDefaultFolder(bool force) {
  if (Host() != kLocalHost) return;  // the folder lies on the service's machine
  WriteDesktopIni();
  CopyHelpFile();
  AddShellIcon(force);
}

int CUIData::CheckSharePath(const std::string& parent, const std::string& new_folder) {
  const std::string old_folder = DefShareFolders()[kData];
  const QString place = ResolvedPath(Wide(parent));
  if (!IsOutsideSystemFolders(place)) return kMoveRefused;
  if (Host() != kLocalHost) return kMoveRefused;
  const QString current = ResolvedPath(Wide(old_folder));
  const QString target = ResolvedPath(Wide(new_folder));
  if (place == current) return kMoveRefused;
  if (target == current) return kMoveSamePlace;
  if (IsInsideFolder(place, current)) return kMoveSamePlace;

  if (!CVDUtil::IsDirectory(old_folder)) {
    MakeDirs(new_folder);
    return CVDUtil::IsDirectory(new_folder) ? 0 : kMoveRefused;
  }
  if (DiskFreeKB(parent) < 0) return kMoveRefused;

  IFolderCopier* copier = nullptr;
  {
    std::lock_guard lock(folders_lock_);
    copier = folder_services_.copier;
  }
  FolderCopyResult copied = FolderCopyResult::kFailed;
  if (copier != nullptr) {
    copied = copier->Copy(old_folder, new_folder);
  } else {
    FolderCopyProgress progress;
    copied = CopyFolderContents(old_folder, new_folder, progress);
  }
  if (copied == FolderCopyResult::kCancelled) return kMoveCancelled;
  if (copied != FolderCopyResult::kDone) {
    VDLOG_ERROR("copy of %s to %s failed", old_folder.c_str(), new_folder.c_str());
    return kMoveRefused;
  }
  if (!MoveFolderToTrash(old_folder)) {
    VDLOG_ERROR("cannot move %s to the trash", old_folder.c_str());
    return kMoveTrashFailed;
  }
  return 0;
}

void CUIData::WriteDesktopIni() {
  const std::string folder = DefShareFolders()[kData];
  if (folder.empty() || !CVDUtil::IsDirectory(folder)) return;
  ILanguages* languages = nullptr;
  {
    std::lock_guard lock(folders_lock_);
    languages = folder_services_.languages;
  }
  QString name = languages != nullptr ? languages->GetText("UI", "DIRVER_NAME") : QString();
  if (name.isEmpty()) name = QStringLiteral("My Vardel");
  const std::string icon = IconFile();
  // The entry file is UTF-8 whatever the locale; a line break would end the value early.
  const std::string text = "[Desktop Entry]\nIcon=" + LocalToUtf8(icon) + "\nName=" +
                           name.simplified().toStdString() + "\n";
  const std::string path = JoinPath(folder, kDirectoryFile);
  if (!WriteWholeFile(path, text)) VDLOG_WARNING("cannot write %s", path.c_str());

  // GNOME's file managers take the icon from the metadata store, where there is one.
  const std::string gio = ResolveSystemProgram(GetDataFolderSettings().gio);
  if (gio.empty()) return;
  // A metadata store that does not answer (gio waits on the session bus) costs no more than this.
  RunOptions options;
  options.timeout = std::chrono::seconds(10);
  std::optional<ProcessResult> run = RunAndCapture(
      {gio, "set", folder, "metadata::custom-icon", FileUri(LocalToUtf8(icon))}, options);
  if (!run || run->exit_code != 0)
    VDLOG_DEBUG("no folder icon through gio: %s", run ? run->output.c_str() : "not started");
}

void CUIData::CopyHelpFile() {
  const std::string folder = DefShareFolders()[kData];
  if (folder.empty() || !CVDUtil::IsDirectory(folder)) return;
  for (int language : {kLangChineseSimplified, kLangEnglish, kLangChineseTrad})
    RemoveFileIfExists(JoinPath(folder, HelpFileName(language)));
  // Each language has its own text, under the name of that language.
  const char* name = HelpFileName(GetSystemLanguage());
  const std::string source = JoinPath(HelpFolder(), name);
  if (CopyFileByStream(source, JoinPath(folder, name), true) != 0)
    VDLOG_WARNING("cannot copy %s", source.c_str());
}

bool CUIData::AddShellIcon(bool force) {
  const std::string folder = DefShareFolders()[kData];
  if (folder.empty()) return false;
  if (!force && ReadNamespaceTarget(folder)) return true;
  ILanguages* languages = nullptr;
  {
    std::lock_guard lock(folders_lock_);
    languages = folder_services_.languages;
  }
  const int language = languages != nullptr ? languages->GetLanguage() : kLangEnglish;
  const char* digit = language == kLangChineseSimplified ? "0"
                      : language == kLangChineseTrad     ? "2"
                                                         : "1";
  const std::string message =
      languages != nullptr ? languages->GetTextA("MESSAGEBOX", "MSGBOX_UAC") : std::string();
  return RunCommandToolElevated(
      CommandTool(), {kNamespaceFolderGuid, "cmd_add_icon", digit, folder, IconFile()}, message);
}

bool CUIData::RunCommandToolElevated(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::string& /*message*/) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::optional<ProcessResult> run = RunAndCapture(argv);
  if (!run) {
    VDLOG_ERROR("cannot run %s", program.c_str());
    return false;
  }
  VDLOG_DEBUG("%s: %s", program.c_str(), run->output.c_str());
  return true;
}
