/*
 * Builds the entry text for each file manager and writes it below the folders given; an empty
 * folder name skips that file manager. The program path is pasted into command lines unescaped, so
 * RegisterShareMenu asks ShareMenuCanCarry before it builds anything. Dolphin, Nemo and Nautilus
 * get files of our own that are replaced and removed whole, while uca.xml is shared with the user
 * and goes through MergeThunar in both directions. Removal needs neither the program nor the
 * language, because it goes by fixed names, ids and the text table.
 */
#include "common/share_menu_actions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "common/system_language.h"
#include "common/xml_splice.h"

namespace {

// Rows follow the language numbers 0, 1 and 2. The texts are also the folder and file names of the
// Nautilus scripts, so after a change here, removal no longer finds scripts registered under the
// old text.
constexpr ShareMenuTexts kTexts[] = {
    {"瓦德分享", "公共分享", "私密分享"},
    {"瓦徳分享", "公共分享", "私密分享"},
    {"Vardel Share", "Public Share", "Private Share"},
};

// A relative or empty variable is ignored in favour of the fallback below HOME. Without HOME the
// path starts at the root, as in "/.local/share".
std::string XdgFolder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + fallback;
}

// Desktop-entry names in all three languages: the file manager picks by the user's locale.
std::string LocalizedKey(const char* key, const char* ShareMenuTexts::*text) {
  // The member pointer picks the column. "Name" with public_share gives "Name=Public Share"
  // followed by the two Chinese lines; the key without a locale serves every other language.
  return std::string(key) + "=" + kTexts[2].*text + "\n" + key + "[zh_CN]=" + kTexts[0].*text +
         "\n" + key + "[zh_TW]=" + kTexts[1].*text + "\n";
}

// The names in Actions must match the "Desktop Action" group names, or the entries have nothing to
// run. The quotes keep a program path with spaces in one piece.
std::string DolphinMenu(const std::string& program) {
  return "[Desktop Entry]\n"
         "Type=Service\n"
         "MimeType=inode/directory;\n"
         "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
         "X-KDE-RequiredNumberOfUrls=1\n"
         "Actions=vardelPublicShare;vardelPrivateShare;\n" +
         LocalizedKey("X-KDE-Submenu", &ShareMenuTexts::submenu) +
         "\n[Desktop Action vardelPublicShare]\n" +
         LocalizedKey("Name", &ShareMenuTexts::public_share) + "Exec=\"" + program +
         "\" --public %f\n"
         "\n[Desktop Action vardelPrivateShare]\n" +
         LocalizedKey("Name", &ShareMenuTexts::private_share) + "Exec=\"" + program +
         "\" --private %f\n";
}

// Selection=s admits a single item, so %F stands for one folder here.
std::string NemoAction(const std::string& program, const char* mode,
                       const char* ShareMenuTexts::*text) {
  return "[Nemo Action]\n" + LocalizedKey("Name", text) +
         LocalizedKey("Comment", &ShareMenuTexts::submenu) + "Exec=\"" + program + "\" " + mode +
         " %F\n"
         "Selection=s\n"
         "Extensions=dir;\n"
         // Shown only while the GUI's share window listens, as the menu of the first platform.
         "Conditions=exec \"" + program + "\" --running;\n";
}

// Single quotes make the shell take the path literally, and "$@" passes each selected name as one
// argument even when it holds spaces.
std::string NautilusScript(const std::string& program, const char* mode) {
  // Nautilus runs scripts in the current folder with the selected names as arguments.
  return "#!/bin/sh\nexec '" + program + "' " + mode + " \"$@\"\n";
}

// A Thunar action gets its name in one language, hence the texts parameter where the desktop
// entries carry all three. The command is put together first and then escaped as a whole, so its
// quotes are part of the text that Thunar reads back. The unique id is what MergeThunar later
// finds the action by.
QString ThunarAction(const std::string& program, const char* id, const char* mode,
                     const ShareMenuTexts& texts, const char* name) {
  QString command = QString::fromStdString("\"" + program + "\" " + mode + " %F");
  return QStringLiteral("<action>\n\t<icon>folder-remote</icon>\n\t<name>") +
         XmlEscaped(QString::fromUtf8(texts.submenu) + QStringLiteral(": ") +
                    QString::fromUtf8(name)) +
         "</name>\n\t<submenu></submenu>\n\t<unique-id>" + QString::fromLatin1(id) +
         "</unique-id>\n\t<command>" + XmlEscaped(command) + "</command>\n\t<description>" +
         XmlEscaped(QString::fromUtf8(name)) +
         "</description>\n\t<range>1</range>\n\t<patterns>*</patterns>\n\t<directories/>\n"
         "</action>\n";
}

constexpr const char* kEmptyUca =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n</actions>\n";

bool IsOurThunarId(const QString& id) {
  return id == QLatin1String(kThunarPublicId) || id == QLatin1String(kThunarPrivateId);
}

// Our actions out of uca.xml, then the new ones in (none when program is empty). nullopt when
// the file cannot be read or parsed; it is then left alone.
std::optional<QString> MergeThunar(const std::string& path, const std::string& program,
                                   const ShareMenuTexts& texts) {
  std::optional<QString> read = ReadUtf8File(path);
  if (!read) return std::nullopt;
  // A blank file has no root element to scan or insert into, so an empty document takes its place.
  QString text = read->trimmed().isEmpty() ? QString::fromUtf8(kEmptyUca) : *read;
  std::optional<XmlScan> scan = ScanXmlChildren(text, u"actions", u"action", u"unique-id");
  if (!scan) return std::nullopt;
  // Back to front, so that a cut leaves the positions of the children before it valid. Cutting
  // ours first also makes a repeated registration replace the actions instead of doubling them.
  for (auto it = scan->children.rbegin(); it != scan->children.rend(); ++it)
    if (IsOurThunarId(it->id)) CutXmlChild(text, *it);
  if (!program.empty()) {
    // The cuts have moved the end of the root, so the first scan's positions no longer fit.
    scan = ScanXmlChildren(text, u"actions", u"action", u"unique-id");
    if (!scan) return std::nullopt;
    InsertBeforeRootEnd(
        text, *scan,
        ThunarAction(program, kThunarPublicId, "--public", texts, texts.public_share) +
            ThunarAction(program, kThunarPrivateId, "--private", texts, texts.private_share));
  }
  return text;
}

// A file or folder that isn't there counts as neither removed nor left. The two lists differ in
// form: removed gets the bare file name, left the full path.
void RemoveFile(const std::string& path, ShareMenuRemoval& removal) {
  if (unlink(path.c_str()) == 0)
    removal.removed.push_back(path.substr(path.find_last_of('/') + 1));
  else if (errno != ENOENT && errno != ENOTDIR)
    removal.left.push_back(path);
}

// Our actions out of uca.xml. A file that cannot be read, or that does not parse while it
// names one of our ids, keeps them.
void RemoveThunarActions(const std::string& uca, ShareMenuRemoval& removal) {
  std::optional<QString> read = ReadUtf8File(uca);
  if (!read) {
    removal.left.push_back(uca);
    return;
  }
  // The empty program asks for removal alone; the texts are not used then, so any row would do.
  std::optional<QString> merged = MergeThunar(uca, "", kTexts[2]);
  if (!merged) {
    // A file that does not parse but holds neither id has nothing of ours, so it is not reported.
    if (read->contains(QLatin1String(kThunarPublicId)) ||
        read->contains(QLatin1String(kThunarPrivateId)))
      removal.left.push_back(uca);
    return;
  }
  // Nothing of ours was in it, so the file is not rewritten. The blank case needs its own test,
  // because the merge returns the empty document for it, which differs from what was read.
  if (*merged == *read || read->trimmed().isEmpty()) return;
  if (WriteFileAtomically(uca, merged->toStdString(), 0644))
    removal.removed.push_back("uca.xml");
  else
    removal.left.push_back(uca);
}

}  // namespace

ShareMenuFolders ShareMenuFolders::For(MenuScope scope) {
  // The order is that of the fields: dolphin, nautilus, nemo, thunar.
  if (scope == MenuScope::kSystem)
    return {"/usr/share/kio/servicemenus", "", "/usr/share/nemo/actions", ""};
  std::string data = XdgFolder("XDG_DATA_HOME", "/.local/share");
  return {data + "/kio/servicemenus", data + "/nautilus/scripts", data + "/nemo/actions",
          XdgFolder("XDG_CONFIG_HOME", "/.config") + "/Thunar"};
}

// A number out of range, such as -1 or 7, gives the English row.
const ShareMenuTexts& MenuTexts(int language) {
  return kTexts[language >= 0 && language <= 2 ? language : 2];
}

int MenuLanguage() {
  switch (GetSystemLanguage()) {
    case kLangChineseSimplified:
      return 0;
    case kLangChineseTrad:
      return 1;
    default:
      return 2;
  }
}

// A path with quoting characters is refused rather than escaped three ways.
bool ShareMenuCanCarry(const std::string& program) {
  // Each of these characters has a meaning in at least one of the syntaxes: a single quote would
  // end the shell's quoting, and "%" starts a field code in a desktop entry. "/opt/my app/menu"
  // passes, since spaces are covered by the quotes; "/opt/50%/menu" is refused.
  return !program.empty() && program[0] == '/' &&
         program.find_first_of("\"'`$\\%;") == std::string::npos && IsPlainUtf8(program);
}

bool RegisterShareMenu(const ShareMenuFolders& folders, const std::string& program, int language) {
  if (!ShareMenuCanCarry(program)) return false;
  const ShareMenuTexts& texts = MenuTexts(language);
  // In the statements below the write stands before "&& ok", so one failure does not keep the
  // later entries from being written.
  bool ok = true;
  if (!folders.dolphin.empty())
    // Dolphin runs service menus of a user's folder only when they are executable.
    ok =
        WriteFileAtomically(folders.dolphin + "/" + kDolphinMenuFile, DolphinMenu(program), 0755) &&
        ok;
  if (!folders.nemo.empty()) {
    ok =
        WriteFileAtomically(folders.nemo + "/" + kNemoPublicFile,
                            NemoAction(program, "--public", &ShareMenuTexts::public_share), 0644) &&
        ok;
    ok = WriteFileAtomically(folders.nemo + "/" + kNemoPrivateFile,
                             NemoAction(program, "--private", &ShareMenuTexts::private_share),
                             0644) &&
         ok;
  }
  if (!folders.nautilus.empty()) {
    // Nautilus shows the folder and file names themselves, so the labels in the chosen language
    // are the path.
    std::string menu = folders.nautilus + "/" + texts.submenu;
    ok = WriteFileAtomically(menu + "/" + texts.public_share, NautilusScript(program, "--public"),
                             0755) &&
         ok;
    ok = WriteFileAtomically(menu + "/" + texts.private_share, NautilusScript(program, "--private"),
                             0755) &&
         ok;
  }
  if (!folders.thunar.empty()) {
    std::string uca = folders.thunar + "/uca.xml";
    std::optional<QString> merged = MergeThunar(uca, program, texts);
    // When the merge gives nothing, the write is skipped and the user's file stays as it was, but
    // the result is still false.
    ok = merged && WriteFileAtomically(uca, merged->toStdString(), 0644) && ok;
  }
  return ok;
}

ShareMenuRemoval UnregisterShareMenu(const ShareMenuFolders& folders) {
  ShareMenuRemoval removal;
  if (!folders.dolphin.empty()) RemoveFile(folders.dolphin + "/" + kDolphinMenuFile, removal);
  if (!folders.nemo.empty()) {
    RemoveFile(folders.nemo + "/" + kNemoPublicFile, removal);
    RemoveFile(folders.nemo + "/" + kNemoPrivateFile, removal);
  }
  if (!folders.nautilus.empty()) {
    // The scripts were named in the language of their registration: any of the three.
    for (const ShareMenuTexts& texts : kTexts) {
      std::string menu = folders.nautilus + "/" + texts.submenu;
      // Languages that were never registered end in ENOENT here, which RemoveFile passes over.
      RemoveFile(menu + "/" + texts.public_share, removal);
      RemoveFile(menu + "/" + texts.private_share, removal);
      rmdir(menu.c_str());  // only when nothing else is in it
    }
  }
  if (!folders.thunar.empty()) RemoveThunarActions(folders.thunar + "/uca.xml", removal);
  return removal;
}
