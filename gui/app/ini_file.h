// A Windows-style INI file ("[section]" headers and "key=value" lines), read and written the way
// the profile functions of the first platform did: section and key names match without regard to
// case, values are trimmed, a missing file reads as empty. Used by the configuration store and the
// language tables.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <string>
#include <vector>

class IniFile {
 public:
  enum class Encoding { kUtf8, kUtf8Bom, kUtf16Le, kUtf16Be };

  // Reads the file: UTF-16 with a byte-order mark (either order), else UTF-8 (with or without
  // its mark). A missing file gives an empty one; nullopt when the file is there but cannot be
  // read whole (a writer must then leave it alone).
  static std::optional<IniFile> Read(const std::string& path);
  // As Read, for lookups only: an unreadable file also gives an empty one.
  static IniFile Load(const std::string& path);
  static IniFile Parse(const QByteArray& bytes);

  std::optional<QString> Value(QStringView section, QStringView key) const;
  // Section names in file order, each once (the first spelling wins).
  QStringList SectionNames() const;
  // The entries of every section of that name in file order, as written ("key=value", or any
  // other text line) without leading blanks; blank lines, comments (";") and header lines are
  // left out. Trailing blanks stay: a text may end in one.
  QStringList SectionLines(QStringView section) const;
  // Every section once, in the order of SectionNames, with its SectionLines: one pass over the
  // file where a name-by-name lookup reads it once per section.
  struct Section {
    QString name;
    QStringList lines;
  };
  std::vector<Section> Sections() const;
  // The value of key among lines as SectionLines gives them (the first entry of that key).
  static std::optional<QString> ValueIn(const QStringList& lines, QStringView key);

  // Replaces the key's value in place, or adds the key at the end of its section (the section
  // at the end of the file). A section, key or value holding a line break is refused.
  bool SetValue(QStringView section, QStringView key, QStringView value);
  // Writes through a temporary file and a rename, in the file's own encoding and line ends; a
  // new file is created 0600. A link keeps pointing at its target, which gets the new text.
  // False when any step fails (the old file is then untouched).
  bool Save(const std::string& path) const;

 private:
  // Index of the header line of the first section of that name, or -1.
  int FindSection(QStringView section) const;

  std::vector<QString> lines_;
  Encoding encoding_ = Encoding::kUtf8;
  bool crlf_ = false;
};

// Value of a profile integer: leading blanks, an optional sign and decimal digits (or "0x" and
// hexadecimal digits); text that is no number reads as 0.
int ParseProfileInt(QStringView text);
