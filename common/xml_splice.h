// Edits of small XML files that keep every byte we do not own: the children of the root are
// located by their character ranges, ours are cut out and new ones put before the root's end.
#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct XmlChild {
  qsizetype begin = 0;  // its "<"
  qsizetype end = 0;    // after its end tag
  QString id;           // the text of its first id element
  QString href;         // its "href" attribute
};

struct XmlScan {
  std::vector<XmlChild> children;  // the root's children of the wanted name, in file order
  qsizetype root_end = -1;         // where the root's end tag begins
  qsizetype root_empty_end = -1;   // after "<root .../>" when the root is an empty-element tag
  QString root_name;
};

// nullopt when the text is no well-formed document with that root.
std::optional<XmlScan> ScanXmlChildren(const QString& text, QStringView root, QStringView child,
                                       QStringView id_element);
// Removes the child with the blanks before it on its line and the line feed after it.
void CutXmlChild(QString& text, const XmlChild& child);
// Puts block (whole lines) before the root's end tag, on a line of its own; an empty-element
// root gets an end tag.
void InsertBeforeRootEnd(QString& text, const XmlScan& scan, QString block);
// Escapes the five XML characters.
QString XmlEscaped(const QString& text);
// Text that XML 1.0 and desktop entries both carry as it is: UTF-8 without control characters
// (U+0000-U+001F, line breaks and tabs included, and U+007F) and without U+FFFE and U+FFFF.
// XML has no way to write most C0 controls at all, and reads a line break in an attribute as
// a blank; a desktop entry's value ends at a line break.
bool IsPlainUtf8(std::string_view text);

// Whole files: a missing file reads as empty, nullopt when it is there but unreadable or not
// UTF-8 text. Writes go through a temporary file and a rename, keeping the file's mode; a
// symbolic link of our own user is written through to its target (false when it leads nowhere
// or belongs to another user). With kReplace whatever stands under the name (a link, a second
// name of another file) is replaced, never written through: for files in folders that others
// can fill.
std::optional<QString> ReadUtf8File(const std::string& path);
enum class LinkPolicy { kWriteThrough, kReplace };
bool WriteFileAtomically(const std::string& path, const std::string& bytes, unsigned new_mode,
                         LinkPolicy links = LinkPolicy::kWriteThrough);
// A template for mkstemp in the folder of path: its name, cut (at a UTF-8 character) so that
// with tail ("....XXXXXX") it stays within the file system's name limit.
std::string TempPathBeside(const std::string& path, std::string_view tail);
