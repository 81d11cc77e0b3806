/*
 * Edits XML as text, by offset: one scan with QXmlStreamReader finds the ranges, and the cut and
 * insert functions change the string in place, so nothing is serialised again. The ranges fit only
 * the text that was scanned: several children must be cut from last to first, and an insert after
 * a cut needs a new scan. File reads refuse what would not convert back to the same bytes; writes
 * replace the file by a rename.
 */
#include "common/xml_splice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <QXmlStreamReader>

#include <fstream>
#include <iterator>

#include "common/file_util.h"

std::optional<XmlScan> ScanXmlChildren(const QString& text, QStringView root, QStringView child,
                                       QStringView id_element) {
  XmlScan scan;
  QXmlStreamReader reader(text);
  int depth = 0;
  XmlChild current;
  bool in_id = false;
  bool id_seen = false;
  while (!reader.atEnd()) {
    QXmlStreamReader::TokenType token = reader.readNext();
    // The reader reads ahead of the text it reports, but a tag ends where the offset stands and
    // holds no "<" after its first.
    qsizetype after = reader.characterOffset();
    // Offset 0 is kept out because lastIndexOf takes -1 as the last character. In "<a><b/>" the
    // offset after b is 7, and the search from 6 finds 3.
    qsizetype tag_begin = after > 0 ? text.lastIndexOf(u'<', after - 1) : 0;
    if (token == QXmlStreamReader::StartElement) {
      ++depth;
      if (depth == 1 && reader.name() != root) return std::nullopt;
      // The root is matched without its prefix, but the end tag that InsertBeforeRootEnd may write
      // needs it.
      if (depth == 1) scan.root_name = reader.qualifiedName().toString();
      if (depth == 2 && reader.name() == child) {
        current = {tag_begin, 0, {}, reader.attributes().value(QStringLiteral("href")).toString()};
        id_seen = false;
      }
      // The id may lie at any depth below the child; id_seen shuts out later ones until the next
      // child.
      if (depth > 2 && !id_seen && reader.name() == id_element) in_id = true;
    } else if (token == QXmlStreamReader::Characters && in_id) {
      current.id += reader.text();
    } else if (token == QXmlStreamReader::EndElement) {
      if (in_id && reader.name() == id_element) {
        in_id = false;
        id_seen = true;
        current.id = current.id.trimmed();
      }
      if (depth == 2 && reader.name() == child) {
        current.end = after;
        scan.children.push_back(current);
      }
      if (depth == 1) {
        scan.root_end = tag_begin;
        // An empty-element tag is reported as a start and an end at one offset, so tag_begin is
        // then the "<" of "<root/>".
        if (text.mid(tag_begin, 2) != u"</") scan.root_empty_end = after;
      }
      --depth;
    }
  }
  if (reader.hasError() || scan.root_end < 0) return std::nullopt;
  return scan;
}

void CutXmlChild(QString& text, const XmlChild& child) {
  qsizetype begin = child.begin;
  while (begin > 0 && (text[begin - 1] == u' ' || text[begin - 1] == u'\t')) --begin;
  // In "<r> <c/>" a ">" stands before the blank, so the blank stays; only a child that starts its
  // line takes its indent along.
  if (begin > 0 && text[begin - 1] != u'\n') begin = child.begin;
  qsizetype end = child.end;
  if (end < text.size() && text[end] == u'\n') ++end;
  text.remove(begin, end - begin);
}

void InsertBeforeRootEnd(QString& text, const XmlScan& scan, QString block) {
  if (scan.root_empty_end >= 2) {
    // "<root/>" becomes "<root>", the block, "</root>".
    qsizetype slash = scan.root_empty_end - 2;
    text.replace(slash, 2,
                 QStringLiteral(">\n") + block + QStringLiteral("</") + scan.root_name +
                     QStringLiteral(">"));
    return;
  }
  if (scan.root_end > 0 && text[scan.root_end - 1] != u'\n') block.prepend(u'\n');
  text.insert(scan.root_end, block);
}

QString XmlEscaped(const QString& text) {
  // toHtmlEscaped leaves the apostrophe; replacing it afterwards keeps the "&" of "&apos;" from
  // being escaped again.
  QString out = text.toHtmlEscaped();
  return out.replace(u'\'', QStringLiteral("&apos;"));
}

bool IsPlainUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      if (lead < 0x20 || lead == 0x7F) return false;
      ++i;
      continue;
    }
    // The shortest form only: no overlong forms, no surrogates, nothing above U+10FFFF.
    size_t length = 0;
    char32_t code = 0, least = 0;
    // C0 and C1 could start only overlong forms, F5 and up only values above U+10FFFF; they end in
    // the last branch with stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // E2 82 AC gives 0x20AC and passes; E0 80 AF gives 0x2F, below its least of 0x800, and is
    // refused.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
        code == 0xFFFE || code == 0xFFFF)
      return false;
    i += length;
  }
  return true;
}

std::optional<QString> ReadUtf8File(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (access(path.c_str(), F_OK) != 0) return QString();
    return std::nullopt;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A NUL is valid UTF-8, so the comparison below would let it through.
  if (in.bad() || bytes.find('\0') != std::string::npos) return std::nullopt;
  QString text = QString::fromUtf8(bytes);
  // Malformed bytes decode to U+FFFD, which encodes to other bytes.
  if (text.toUtf8() != QByteArray::fromStdString(bytes)) return std::nullopt;
  return text;
}

bool WriteFileAtomically(const std::string& link_or_path, const std::string& bytes,
                         unsigned new_mode, LinkPolicy links) {
  // A file linked in from elsewhere (a dotfiles folder) is written where it lies: the rename
  // would put a plain file in place of the link. A link to nothing is left alone, and so is a
  // link of another user (root run in a user's folder must not write where the user points).
  std::string path = link_or_path;
  struct stat link {};
  if (links == LinkPolicy::kWriteThrough && lstat(path.c_str(), &link) == 0 &&
      S_ISLNK(link.st_mode)) {
    if (link.st_uid != geteuid()) return false;
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return false;
    path = resolved;
    free(resolved);
  }
  std::string parent = GetParentPath(path);
  if (CheckDirExists(parent) != 0 && MakeDirs(parent, 0755) != 0) return false;
  // In the same folder, since rename cannot cross file systems.
  std::string temp = TempPathBeside(path, ".XXXXXX");
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  struct stat old {};
  // With kReplace a link must not lend its target's mode: lstat shows no regular file, so new_mode
  // is used.
  const int kept = links == LinkPolicy::kReplace ? lstat(path.c_str(), &old)
                                                 : stat(path.c_str(), &old);
  fchmod(fd, kept == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 07777) : new_mode);
  // Synced before the rename, so that a crash cannot leave the name on unwritten data.
  bool ok = WriteAll(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

std::string TempPathBeside(const std::string& path, std::string_view tail) {
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = path.substr(folder.size());
  long limit = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  if (limit <= 0) limit = NAME_MAX;
  // With a limit of 255 and a tail of 7 bytes, 248 bytes of the name are kept.
  size_t room = static_cast<size_t>(limit) > tail.size() ? limit - tail.size() : 0;
  if (name.size() > room) {
    name.resize(room);
    // No half character at the end.
    size_t start = name.size();
    while (start > 0 && (static_cast<unsigned char>(name[start - 1]) & 0xC0) == 0x80) --start;
    if (start > 0) {
      const unsigned char lead = static_cast<unsigned char>(name[start - 1]);
      const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      // A name cut to "a" E2 82 has start 2 and two of three bytes, so it shrinks to "a".
      if (name.size() - (start - 1) < length) name.resize(start - 1);
    }
  }
  return folder + name + std::string(tail);
}
