/*
 * Checks the CP1251 conversions in both directions and the upper-casing of the code page's
 * letters. The tables hold raw bytes beside their UTF-8 text; the last two tests go by byte value,
 * covering 0x98, which has no character, and the other nonzero bytes.
 */
#include <gtest/gtest.h>

#include "archive/format/Cp1251.h"

namespace kvfs {
namespace {

TEST(Cp1251, DecodesEveryByteThatHasACharacter) {
  struct Case {
    std::string bytes;
    std::string utf8;
  } cases[] = {
      {"Textures", "Textures"},
      {"\xCA\xE5\xF1\xF2\xF0\xE0\xE2", "Кестрав"},
      {"\xA8\xB8", "Ёё"},
      {"\x80\x88\xB9", "Ђ€№"},
      {"\xFF", "я"},
      {"\xA5\xB4", "Ґґ"},
      {"\xB5", "\xC2\xB5"},  // U+00B5 MICRO SIGN, not the Greek mu U+03BC
      {"\xA1\xA2\xB2\xB3\xAA\xBA\xAF\xBF", "ЎўІіЄєЇї"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8FromCp1251(c.bytes), c.utf8);
    EXPECT_EQ(Cp1251FromUtf8(c.utf8), c.bytes);
    EXPECT_EQ(NativeFromCp1251(c.bytes), NativeFromUtf8(c.utf8));
  }
}

TEST(Cp1251, UpperCaseIsWindowsUpperCaseForEveryLetterOfTheCodePage) {
  struct Case {
    std::string lower;
    std::string upper;
  } cases[] = {
      {"abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {"абвгдеёжзийклмнопрстуфхцчшщъыьэюя", "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"},
      {"ђѓєѕіїјљњћќўџґ", "ЂЃЄЅІЇЈЉЊЋЌЎЏҐ"},
      // Capitals and what is no letter stay as they are.
      {"ABZАЯЁҐ", "ABZАЯЁҐ"},
      {"09_-.~ №€\xC2\xA7", "09_-.~ №€\xC2\xA7"},
  };
  for (const Case& c : cases) {
    std::u32string lower = CodePointsFromUtf8(c.lower);
    std::u32string upper = CodePointsFromUtf8(c.upper);
    // Both texts are walked by one index below, so a length mismatch must end the test here.
    ASSERT_EQ(lower.size(), upper.size()) << c.lower;
    for (size_t i = 0; i < lower.size(); ++i) {
      EXPECT_EQ(UpperCase(lower[i]), upper[i]) << c.lower << " at " << i;
      EXPECT_EQ(UpperCase(upper[i]), upper[i]) << c.upper << " at " << i;
    }
  }
}

// Paths fail as a whole on such a byte, since a substituted character would name another file;
// text for display gets U+FFFD instead.
TEST(Cp1251, ByteWithoutCharacterIsRefusedForPathsAndShownAsReplacement) {
  EXPECT_FALSE(CharFromCp1251(0x98).has_value());
  EXPECT_FALSE(NativeFromCp1251("a\x98").has_value());
  EXPECT_EQ(Utf8FromCp1251("a\x98"), "a\xEF\xBF\xBD");
}

TEST(Cp1251, EveryOtherByteRoundTrips) {
  // The counter is an int because a single byte could not reach 256 and the loop would not end.
  for (int byte = 1; byte < 256; ++byte) {
    if (byte == 0x98) continue;
    std::string one(1, static_cast<char>(byte));
    EXPECT_EQ(Cp1251FromUtf8(Utf8FromCp1251(one)), one) << byte;
  }
}

}  // namespace
}  // namespace kvfs
