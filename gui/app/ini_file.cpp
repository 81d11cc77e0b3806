/*
 * Keeps an INI file as a list of text lines and works on those lines directly, so comments, blank
 * lines and order survive a change. Read loads the bytes, and Parse notes the encoding and line
 * ends and splits the text. The lookups scan the lines anew at each call, SetValue edits them in
 * memory only, and Save writes them back in the noted form. A writer should start from Read rather
 * than Load, because Load turns an unreadable file into an empty one that Save could then put in
 * its place.
 */
#include "gui/app/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_util.h"
#include "common/unique_fd.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

QStringView Trimmed(QStringView text) { return text.trimmed(); }

// "[name]" gives name; nullopt for any other line.
std::optional<QStringView> HeaderName(QStringView line) {
  QStringView t = Trimmed(line);
  if (t.size() < 2 || t.front() != u'[') return std::nullopt;
  // The first "]" ends the name and the rest of the line is ignored: " [ Main ] x" gives "Main".
  // "[]" is a header with an empty name, and "[Main" is no header.
  qsizetype close = t.indexOf(u']');
  if (close < 0) return std::nullopt;
  return Trimmed(t.mid(1, close - 1));
}

bool IsSkipped(QStringView line) {
  QStringView t = Trimmed(line);
  return t.isEmpty() || t.front() == u';';
}

bool SameName(QStringView a, QStringView b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// An entry line as the readers of a section get it: without its leading blanks.
QString WithoutLeadingBlanks(const QString& line) {
  // The line must hold a non-blank character, or the loop would run past its end; callers make
  // sure of that with IsSkipped.
  qsizetype start = 0;
  while (line[start].isSpace()) ++start;
  return line.mid(start);
}

bool HasLineBreak(QStringView text) {
  return text.contains(u'\n') || text.contains(u'\r');
}

}  // namespace

std::optional<IniFile> IniFile::Read(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // Only a file that does not exist reads as empty. Other errors, such as missing permission,
    // give nullopt, so a caller can tell them from a new file.
    if (errno == ENOENT) return IniFile();
    return std::nullopt;
  }
  QByteArray bytes;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    // A signal may interrupt the read before data arrives; that is no failure, so the read is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;  // also a folder of that name (EISDIR)
    if (n == 0) break;
    bytes.append(buffer, static_cast<qsizetype>(n));
  }
  return Parse(bytes);
}

IniFile IniFile::Load(const std::string& path) { return Read(path).value_or(IniFile()); }

IniFile IniFile::Parse(const QByteArray& bytes) {
  IniFile file;
  QString text;
  // Compares the first bytes with a mark; a file shorter than the mark does not match.
  auto starts = [&](std::initializer_list<unsigned char> mark) {
    if (bytes.size() < static_cast<qsizetype>(mark.size())) return false;
    qsizetype i = 0;
    for (unsigned char c : mark)
      if (static_cast<unsigned char>(bytes[i++]) != c) return false;
    return true;
  };
  if (starts({0xFF, 0xFE})) {
    // The mark is cut off before decoding and remembered in encoding_, so it does not become part
    // of the first line and Save can put it back.
    file.encoding_ = Encoding::kUtf16Le;
    QStringDecoder decode(QStringDecoder::Utf16LE);
    text = decode(bytes.mid(2));
  } else if (starts({0xFE, 0xFF})) {
    file.encoding_ = Encoding::kUtf16Be;
    QStringDecoder decode(QStringDecoder::Utf16BE);
    text = decode(bytes.mid(2));
  } else if (starts({0xEF, 0xBB, 0xBF})) {
    file.encoding_ = Encoding::kUtf8Bom;
    text = QString::fromUtf8(bytes.mid(3));
  } else {
    text = QString::fromUtf8(bytes);
  }
  // One "\r\n" anywhere makes Save end all lines that way, so a file with mixed line ends comes
  // out uniform.
  file.crlf_ = text.contains(QStringLiteral("\r\n"));
  const QStringList lines = text.split(u'\n');
  for (qsizetype i = 0; i < lines.size(); ++i) {
    QString line = lines[i];
    // Line ends are kept out of lines_; Save adds them again.
    if (line.endsWith(u'\r')) line.chop(1);
    // The text after the last line end is no line of its own.
    if (i == lines.size() - 1 && line.isEmpty()) break;
    file.lines_.push_back(std::move(line));
  }
  return file;
}

int IniFile::FindSection(QStringView section) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    auto name = HeaderName(lines_[i]);
    if (name && SameName(*name, section)) return static_cast<int>(i);
  }
  return -1;
}

std::optional<QString> IniFile::Value(QStringView section, QStringView key) const {
  return ValueIn(SectionLines(section), key);
}

std::optional<QString> IniFile::ValueIn(const QStringList& lines, QStringView key) {
  for (const QString& line : lines) {
    // The first "=" parts key and value, so "a=b=c" gives the key a the value "b=c". Lines without
    // one are passed over.
    qsizetype eq = line.indexOf(u'=');
    if (eq < 0) continue;
    if (SameName(Trimmed(QStringView(line).left(eq)), key))
      return Trimmed(QStringView(line).mid(eq + 1)).toString();
  }
  return std::nullopt;
}

QStringList IniFile::SectionNames() const {
  QStringList names;
  for (Section& section : Sections()) names.push_back(std::move(section.name));
  return names;
}

std::vector<IniFile::Section> IniFile::Sections() const {
  std::vector<Section> sections;
  Section* current = nullptr;
  for (const QString& line : lines_) {
    if (auto name = HeaderName(line)) {
      // current points into the vector, and emplace_back may move its elements. It is therefore
      // set anew at each header, before lines are added through it.
      current = nullptr;
      for (Section& known : sections)
        if (SameName(known.name, *name)) current = &known;
      // A repeated section joins the first one: "[A]", "[B]", "[a]" give A, with the lines of
      // both, and B. Lines before the first header belong to no section and are dropped.
      if (current == nullptr) current = &sections.emplace_back(Section{name->toString(), {}});
      continue;
    }
    if (current != nullptr && !IsSkipped(line))
      current->lines.push_back(WithoutLeadingBlanks(line));
  }
  return sections;
}

QStringList IniFile::SectionLines(QStringView section) const {
  QStringList out;
  bool inside = false;
  for (const QString& line : lines_) {
    if (auto name = HeaderName(line)) {
      // Set again at each header, so entries from later sections of the same name are gathered
      // too.
      inside = SameName(*name, section);
      continue;
    }
    if (inside && !IsSkipped(line)) out.push_back(WithoutLeadingBlanks(line));
  }
  return out;
}

bool IniFile::SetValue(QStringView section, QStringView key, QStringView value) {
  // A line break inside would be read back as extra lines, and could even start a new section.
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) || key.isEmpty())
    return false;
  QString entry = key.toString() + u'=' + value.toString();
  bool inside = false;
  int last_entry = -1;  // last non-blank line of the first matching section
  int header = -1;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const QString& line = lines_[i];
    if (auto name = HeaderName(line)) {
      // Only the first section of that name is searched. If the key stands in a later one, a new
      // entry goes into the first, and lookups then find that one because the first match wins.
      if (inside) break;
      inside = SameName(*name, section);
      // The header counts as the last entry at first, so a key added to an empty section lands
      // right below it.
      if (inside) header = last_entry = static_cast<int>(i);
      continue;
    }
    if (!inside) continue;
    // Comments count here, blank lines do not: a new key goes below a closing comment but above
    // the blank lines before the next section.
    if (!Trimmed(line).isEmpty()) last_entry = static_cast<int>(i);
    if (IsSkipped(line)) continue;
    qsizetype eq = line.indexOf(u'=');
    if (eq >= 0 && SameName(Trimmed(QStringView(line).left(eq)), key)) {
      // Keeps the key as the file spells it but drops blanks around it: "Name = x" set to y
      // becomes "Name=y".
      lines_[i] = Trimmed(QStringView(line).left(eq)).toString() + u'=' + value.toString();
      return true;
    }
  }
  if (header >= 0) {
    // With "[a]", "x=1", "" and "[b]" at 0 to 3, last_entry is 1 and the new line goes in at 2.
    lines_.insert(lines_.begin() + last_entry + 1, entry);
    return true;
  }
  // Sets the new section apart with a blank line, unless the file is empty or already ends in one.
  if (!lines_.empty() && !Trimmed(lines_.back()).isEmpty()) lines_.emplace_back();
  lines_.push_back(u'[' + section.toString() + u']');
  lines_.push_back(entry);
  return true;
}

bool IniFile::Save(const std::string& path) const {
  QString text;
  const QString end = crlf_ ? QStringLiteral("\r\n") : QStringLiteral("\n");
  for (const QString& line : lines_) text += line + end;
  QByteArray bytes;
  switch (encoding_) {
    case Encoding::kUtf8:
      bytes = text.toUtf8();
      break;
    case Encoding::kUtf8Bom:
      bytes = QByteArray("\xEF\xBB\xBF") + text.toUtf8();
      break;
    case Encoding::kUtf16Le: {
      QStringEncoder encode(QStringEncoder::Utf16LE);
      bytes = QByteArray("\xFF\xFE", 2) + QByteArray(encode(text));
      break;
    }
    case Encoding::kUtf16Be: {
      QStringEncoder encode(QStringEncoder::Utf16BE);
      bytes = QByteArray("\xFE\xFF", 2) + QByteArray(encode(text));
      break;
    }
  }

  // A file that is a link (kept with the user's other settings, say) stays a link: the new text
  // replaces its target, so the link is neither turned into a plain file nor written through
  // in place. A link that leads nowhere is left alone.
  std::string target = path;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return false;
    target = resolved;
    std::free(resolved);
  }
  mode_t mode = 0600;
  // An existing file keeps its permission bits, although the rename puts a new file in its place.
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  // The temporary file lies in the target's own folder, because rename cannot cross file systems.
  std::string temp = target + ".XXXXXX";
  // mkstemp replaces the X's in temp itself, so temp then holds the real name for rename and
  // unlink.
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  // The data is flushed to disk before the rename; otherwise a crash could leave the file's name
  // on incomplete contents.
  bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, bytes.constData(), static_cast<size_t>(bytes.size())) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), target.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

int ParseProfileInt(QStringView text) {
  QStringView t = text.trimmed();
  bool negative = false;
  if (!t.isEmpty() && (t.front() == u'-' || t.front() == u'+')) {
    negative = t.front() == u'-';
    t = t.mid(1);
  }
  int base = 10;
  // "0x" alone is too short for the prefix and reads as decimal 0, stopping at the x. "-0x1F"
  // gives -31.
  if (t.size() > 2 && t[0] == u'0' && (t[1] == u'x' || t[1] == u'X')) {
    base = 16;
    t = t.mid(2);
  }
  long long value = 0;
  for (QChar c : t) {
    char16_t u = c.unicode();
    int digit = u >= u'0' && u <= u'9'   ? u - u'0'
                : u >= u'a' && u <= u'f' ? 10 + (u - u'a')
                : u >= u'A' && u <= u'F' ? 10 + (u - u'A')
                                         : -1;
    // Parsing ends at the first character that is no digit of the base: "12abc" gives 12, and text
    // without leading digits gives 0.
    if (digit < 0 || digit >= base) break;
    value = value * base + digit;
    // Stopping here keeps value from overflowing on long input. It is then capped at INT_MAX, so
    // the lowest result is -INT_MAX.
    if (value > INT_MAX) break;
  }
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(negative ? -value : value);
}
