/*
 * Puts one folder into the side bars of GTK and KDE file managers, removes it and checks that it
 * is there. GTK bookmarks have no identifier, so the line written last is remembered in a state
 * file and found again by comparing; a KDE bookmark is found by the identifier in its XML. Adding
 * and removing both go through one update function per desktop, which reads the file, edits it in
 * memory and writes it only if it changed. The check needs the state file and the two desktop
 * files to agree.
 */
#include "common/namespace_place.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "common/str_util.h"
#include "common/xml_splice.h"

namespace {

std::string HomeFolder() {
  // An empty HOME counts as unset. If the user has no account entry either, the result is empty
  // and the paths built on it start at the root.
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  const passwd* entry = getpwuid(getuid());
  return entry ? entry->pw_dir : "";
}

std::string XdgFolder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // Only an absolute path is accepted; a relative value is ignored like an unset one.
  if (value && value[0] == '/') return value;
  return HomeFolder() + fallback;
}

// ---- GTK bookmarks: one "URI[ label]" per line.

std::string LineUri(const std::string& line) { return line.substr(0, line.find(' ')); }

// The line we wrote last: a bookmark of the user's own to the same folder is not ours.
std::string LastGtkLine() {
  // An empty result means that no line is known to be ours, and callers test for that before
  // comparing.
  std::optional<QString> state = ReadUtf8File(NamespaceStatePath());
  if (!state) return {};
  std::string line = state->toStdString();
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

struct Lines {
  std::vector<std::string> lines;
  bool final_line_feed = true;
};

Lines SplitLines(const std::string& text) {
  Lines result;
  // Empty text keeps final_line_feed true and has no lines, not one empty line.
  if (text.empty()) return result;
  result.lines = SplitString(text, "\n");
  result.final_line_feed = text.back() == '\n';
  // "a\nb\n" splits into "a", "b" and an empty piece, which is dropped here. This needs
  // SplitString to return that last empty piece, or a real line would be lost.
  if (result.final_line_feed) result.lines.pop_back();
  return result;
}

std::string JoinLines(const Lines& lines) {
  std::string text;
  for (size_t i = 0; i < lines.lines.size(); ++i) {
    text += lines.lines[i];
    // Restores a missing final line feed as missing, so unchanged lines give back the same text.
    if (i + 1 < lines.lines.size() || lines.final_line_feed) text += '\n';
  }
  return text;
}

// Replaces our line (the URI we wrote last, or the very line we would write) by new_line in
// its place, or appends it; an empty new_line removes ours.
bool UpdateGtk(const std::string& new_line) {
  std::string path = GtkBookmarksPath();
  std::optional<QString> text = ReadUtf8File(path);
  if (!text) return false;
  Lines lines = SplitLines(text->toStdString());
  std::string ours = LastGtkLine();
  bool placed = false;
  std::vector<std::string> kept;
  for (const std::string& line : lines.lines) {
    // Whole lines are compared, label included, so a bookmark to the same folder under another
    // label stays.
    bool is_ours =
        (!ours.empty() && line == ours) || (!new_line.empty() && line == new_line);
    if (!is_ours) {
      // The first line of ours is replaced where it stands and further ones are dropped, so
      // repeated calls leave one entry.
      kept.push_back(line);
    } else if (!placed && !new_line.empty()) {
      kept.push_back(new_line);
      placed = true;
    }
  }
  if (!placed && !new_line.empty()) {
    kept.push_back(new_line);
    lines.final_line_feed = true;
  }
  bool changed = kept != lines.lines;
  lines.lines = std::move(kept);
  // The bookmarks are written before the state file. If this write fails, the state still names
  // the old line and a later call can find it.
  if (changed && !WriteFileAtomically(path, JoinLines(lines), 0644)) return false;
  if (new_line.empty()) {
    std::string state = NamespaceStatePath();
    // A state file that is already gone counts as success, so removing twice works.
    return unlink(state.c_str()) == 0 || errno == ENOENT;
  }
  // Written even when the bookmarks did not change, since the line may have been there while the
  // state named another or none.
  return WriteFileAtomically(NamespaceStatePath(), new_line + "\n", 0600);
}

// ---- KDE places: an XBEL file; our bookmark holds the identifier as its KDE "ID".

std::optional<XmlScan> ScanXbel(const QString& text) {
  return ScanXmlChildren(text, u"xbel", u"bookmark", u"ID");
}

QString OurBookmark(const NamespacePlace& place) {
  auto q = [](const std::string& s) { return XmlEscaped(QString::fromStdString(s)); };
  // The piece is a complete indented element ending in a line feed, as it is inserted right before
  // the root's end tag. The ID element is the one ScanXbel looks for, so a later call finds this
  // bookmark again.
  return QStringLiteral(" <bookmark href=\"") + q(FileUri(place.target)) + "\">\n" +
         "  <title>" + q(place.label) + "</title>\n" +
         "  <info>\n"
         "   <metadata owner=\"http://freedesktop.org\">\n"
         "    <bookmark:icon "
         "xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\" name=\"" +
         q(place.icon) + "\"/>\n" +
         "   </metadata>\n"
         "   <metadata owner=\"http://www.kde.org\">\n"
         "    <ID>" + q(place.guid) + "</ID>\n" +
         "   </metadata>\n"
         "  </info>\n"
         " </bookmark>\n";
}

bool UpdateKde(const std::string& guid, const NamespacePlace* place) {
  std::string path = KdePlacesPath();
  std::optional<QString> read = ReadUtf8File(path);
  if (!read) return false;
  // KDE fills a missing or empty places file with its default places; one holding only ours
  // would keep them away, so such a file is left to KDE.
  if (read->trimmed().isEmpty()) return true;
  QString text = *read;
  const QString original = text;
  const QString id = QString::fromStdString(guid);
  std::optional<XmlScan> scan = ScanXbel(text);
  if (!scan) return false;
  const auto& children = scan->children;
  // Cutting from the last child to the first leaves the text before each cut in place, so the scan
  // still fits the children yet to be visited. All bookmarks with our identifier go, duplicates
  // included.
  for (auto it = children.rbegin(); it != children.rend(); ++it)
    if (it->id == id) CutXmlChild(text, *it);
  if (place) {
    // The cuts have moved the root's end, so the text is scanned again before inserting.
    scan = ScanXbel(text);
    if (!scan) return false;
    InsertBeforeRootEnd(text, *scan, OurBookmark(*place));
  }
  // Replacing a bookmark by an identical one at the same place ends here without touching the
  // file.
  if (text == original) return true;
  return WriteFileAtomically(path, text.toStdString(), 0644);
}

}  // namespace

std::string GtkBookmarksPath() {
  return XdgFolder("XDG_CONFIG_HOME", "/.config") + "/gtk-3.0/bookmarks";
}
std::string KdePlacesPath() {
  return XdgFolder("XDG_DATA_HOME", "/.local/share") + "/user-places.xbel";
}
std::string NamespaceStatePath() {
  return XdgFolder("XDG_CONFIG_HOME", "/.config") + "/vardel/namespace";
}

std::string FileUri(const std::string& path) {
  static const char* kHex = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

bool AddNamespacePlace(const NamespacePlace& place) {
  // Written as they are into XML and into the bookmark lines; the folder goes percent-encoded.
  if (!IsPlainUtf8(place.guid) || !IsPlainUtf8(place.icon) || !IsPlainUtf8(place.label))
    return false;
  // The two updates are separate statements so that KDE's is tried even when GTK's fails; success
  // needs both.
  bool gtk = UpdateGtk(FileUri(place.target) + " " + place.label);
  bool kde = UpdateKde(place.guid, &place);
  return gtk && kde;
}

bool RemoveNamespacePlace(const std::string& guid) {
  bool gtk = UpdateGtk("");
  bool kde = UpdateKde(guid, nullptr);
  return gtk && kde;
}

bool ReadNamespaceTarget(const std::string& guid, const std::string& folder) {
  std::string uri = FileUri(folder);
  std::string our_line = LastGtkLine();
  // Cheapest test first: the line written last must point to this folder before the desktop files
  // are read.
  if (our_line.empty() || LineUri(our_line) != uri) return false;
  std::optional<QString> bookmarks = ReadUtf8File(GtkBookmarksPath());
  bool gtk = false;
  if (bookmarks)
    for (const std::string& line : SplitLines(bookmarks->toStdString()).lines)
      gtk = gtk || line == our_line;
  std::optional<QString> places = ReadUtf8File(KdePlacesPath());
  if (!gtk || !places) return false;
  if (places->trimmed().isEmpty()) return true;  // no KDE places to be in
  std::optional<XmlScan> scan = ScanXbel(*places);
  if (!scan) return false;
  int ours = 0;
  bool points_there = false;
  for (const XmlChild& child : scan->children) {
    if (child.id != QString::fromStdString(guid)) continue;
    ++ours;
    points_there = child.href == QString::fromStdString(uri);
  }
  // Exactly one bookmark may carry the identifier. With duplicates points_there would tell only
  // about the last, so they count as not in place.
  return ours == 1 && points_there;
}
