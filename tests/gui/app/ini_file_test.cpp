/*
 * Checks the INI reader and writer on text in memory and on files in a temporary folder. Lookups
 * ignore case and join blocks of the same section, edits leave the other lines as they were, and
 * saving keeps the line ends and encoding of the file. The last test covers the lenient integer
 * parsing that goes with it.
 */
#include "gui/app/ini_file.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

QByteArray Bytes(const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

TEST(IniFile, LooksUpLikeTheProfileFunctions) {
  IniFile file = IniFile::Parse(Bytes(
      "; comment=not a key\n"
      "[Main]\n"
      "  Key = spaced value  \n"
      "Empty=\n"
      "[other]\n"
      "key=other section\n"
      "[MAIN]\n"
      "late=second block of the same section\n"));
  // Blanks around key and value are dropped here, while SectionLines below keeps those at the end
  // of the line. [Main] and [MAIN] count as one section, so "late" is found under either spelling.
  struct Case {
    const char16_t* section;
    const char16_t* key;
    std::optional<QString> value;
  } cases[] = {
      {u"main", u"KEY", QStringLiteral("spaced value")},
      {u"Main", u"Empty", QString()},
      {u"other", u"key", QStringLiteral("other section")},
      {u"Main", u"late", QStringLiteral("second block of the same section")},
      {u"Main", u"missing", std::nullopt},
      {u"nosuch", u"key", std::nullopt},
      {u"Main", u"; comment", std::nullopt},
  };
  for (const Case& c : cases) {
    auto value = file.Value(c.section, c.key);
    // Presence is compared apart from the text, because "Empty=" must give an empty value and a
    // missing key none at all.
    EXPECT_EQ(value.has_value(), c.value.has_value()) << QString::fromUtf16(c.key).toStdString();
    if (value && c.value) {
      EXPECT_EQ(*value, *c.value);
    }
  }
  EXPECT_EQ(file.SectionNames(), QStringList({"Main", "other"}));
  EXPECT_EQ(file.SectionLines(u"main"),
            QStringList({"Key = spaced value  ", "Empty=", "late=second block of the same section"}));

  // The one-pass reading gives the same sections, lines and values.
  const std::vector<IniFile::Section> sections = file.Sections();
  QStringList names;
  for (const IniFile::Section& section : sections) {
    names.push_back(section.name);
    EXPECT_EQ(section.lines, file.SectionLines(section.name)) << section.name.toStdString();
  }
  EXPECT_EQ(names, file.SectionNames());
  for (const Case& c : cases) {
    // For "nosuch" no section matches and the list stays empty, which ValueIn must report as no
    // value, just as Value does.
    QStringList lines;
    for (const IniFile::Section& section : sections)
      if (section.name.compare(QString::fromUtf16(c.section), Qt::CaseInsensitive) == 0)
        lines = section.lines;
    EXPECT_EQ(IniFile::ValueIn(lines, c.key), file.Value(c.section, c.key));
  }
}

TEST(IniFile, SetValueEditsInPlaceAndKeepsTheRest) {
  TempDir dir;
  std::string path = dir / "a.ini";
  WriteFile(path,
            "; keep me\r\n"
            "[one]\r\n"
            "a=1\r\n"
            "\r\n"
            "[two]\r\n"
            "B=2\r\n");
  IniFile file = IniFile::Load(path);
  ASSERT_TRUE(file.SetValue(u"two", u"b", u"changed"));  // key spelling of the file stays
  ASSERT_TRUE(file.SetValue(u"ONE", u"c", u"3"));        // after the last entry of "one"
  ASSERT_TRUE(file.SetValue(u"three", u"d", u"4"));      // new section at the end
  ASSERT_TRUE(file.Save(path));
  // The new lines take the file's CRLF ends. "c" goes right after "a=1", ahead of the blank line
  // that separates the sections, and the new section gets a blank line of its own before it.
  EXPECT_EQ(ReadFile(path),
            "; keep me\r\n"
            "[one]\r\n"
            "a=1\r\n"
            "c=3\r\n"
            "\r\n"
            "[two]\r\n"
            "B=changed\r\n"
            "\r\n"
            "[three]\r\n"
            "d=4\r\n");
}

TEST(IniFile, RefusesLineBreaks) {
  IniFile file;
  EXPECT_FALSE(file.SetValue(u"s", u"k", u"a\nb=c"));
  EXPECT_FALSE(file.SetValue(u"s", u"k\r", u"v"));
  EXPECT_FALSE(file.SetValue(u"s]\n[t", u"k", u"v"));
  // A refused call leaves nothing behind, not even the key without its value.
  EXPECT_FALSE(file.Value(u"s", u"k").has_value());
}

TEST(IniFile, Utf16FileIsReadAndWrittenBackInUtf16) {
  TempDir dir;
  std::string path = dir / "w.ini";
  QString text = QStringLiteral("[UI]\r\nDIALOG_TITLE=标题\r\n");
  std::string le = "\xFF\xFE";
  // Low byte first: 标 is U+6807 and becomes 07 68, after the FF FE mark.
  for (QChar c : text) {
    le += static_cast<char>(c.unicode() & 0xFF);
    le += static_cast<char>(c.unicode() >> 8);
  }
  WriteFile(path, le);
  IniFile file = IniFile::Load(path);
  EXPECT_EQ(file.Value(u"UI", u"DIALOG_TITLE"), QStringLiteral("标题"));
  ASSERT_TRUE(file.SetValue(u"UI", u"X", u"y"));
  ASSERT_TRUE(file.Save(path));
  std::string saved = ReadFile(path);
  ASSERT_GE(saved.size(), le.size());
  // The new key is added at the end, so the whole original text, mark included, must remain as an
  // unchanged prefix.
  EXPECT_EQ(saved.substr(0, le.size()), le);
  EXPECT_EQ(IniFile::Load(path).Value(u"ui", u"x"), QStringLiteral("y"));
}

TEST(IniFile, ProfileIntegers) {
  // Blanks and a sign are accepted, 0x means hexadecimal, and reading stops at the first character
  // that does not fit, so "700pt" gives 700. Text with no number gives 0, and 99999999999 is held
  // at the largest 32-bit int.
  struct Case {
    const char16_t* text;
    int value;
  } cases[] = {{u"12", 12},  {u" -12 ", -12}, {u"+7", 7},   {u"0x1F", 31},
               {u"700pt", 700}, {u"abc", 0},    {u"", 0},    {u"99999999999", 2147483647}};
  for (const Case& c : cases)
    EXPECT_EQ(ParseProfileInt(c.text), c.value) << QString::fromUtf16(c.text).toStdString();
}

}  // namespace
