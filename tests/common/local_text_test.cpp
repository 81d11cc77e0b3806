/*
 * Checks how a code set name selects a text language, and how that language steers conversion to
 * and from UTF-8. The same two characters, written out as GB2312 and Big5 bytes, serve as the
 * reference in both directions.
 */
#include "common/local_text.h"

#include <gtest/gtest.h>

TEST(LocalText, CodeSetConversions) {
  // This literal supplies the UTF-8 bytes, so the source file has to stay saved as UTF-8.
  const std::string zh_utf8 = "中文";
  const std::string zh_gb2312 = "\xD6\xD0\xCE\xC4";
  const std::string zh_big5 = "\xA4\xA4\xA4\xE5";
  struct Case {
    const char* code_set;
    TextLanguage language;
  } code_sets[] = {{"GB2312", TextLanguage::kChineseSimplified},
                   {"gbk", TextLanguage::kChineseSimplified},
                   {"GB18030", TextLanguage::kChineseSimplified},
                   {"BIG5", TextLanguage::kChineseTrad},
                   {"BIG5-HKSCS", TextLanguage::kChineseTrad},
                   {"ANSI_X3.4-1968", TextLanguage::kEnglish},
                   {"UTF-8", TextLanguage::kOther}};
  for (const Case& c : code_sets)
    EXPECT_EQ(TextLanguageFromCodeSet(c.code_set), c.language) << c.code_set;

  EXPECT_EQ(LocalToUtf8(zh_gb2312, TextLanguage::kChineseSimplified), zh_utf8);
  EXPECT_EQ(Utf8ToLocal(zh_utf8, TextLanguage::kChineseSimplified), zh_gb2312);
  EXPECT_EQ(LocalToUtf8(zh_big5, TextLanguage::kChineseTrad), zh_utf8);
  EXPECT_EQ(Utf8ToLocal(zh_utf8, TextLanguage::kChineseTrad), zh_big5);
  // Failing conversions keep the input; UTF-8 text is never touched.
  EXPECT_EQ(Utf8ToLocal(zh_utf8, TextLanguage::kEnglish), zh_utf8);
  // 0xFF cannot start a Big5 character, which is what makes this conversion fail.
  EXPECT_EQ(LocalToUtf8("\xFF\xFE", TextLanguage::kChineseTrad), "\xFF\xFE");
  EXPECT_EQ(LocalToUtf8(zh_utf8, TextLanguage::kOther), zh_utf8);
  EXPECT_EQ(Utf8ToLocal(zh_utf8, TextLanguage::kOther), zh_utf8);
  EXPECT_EQ(Utf8ToLocal("plain", TextLanguage::kEnglish), "plain");
}
