#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/NativePath.h"

namespace kvfs::test {
namespace {

// One text as UTF-16 units and as UTF-8 bytes. `roundTrip` rows convert
// both ways; the others are malformed UTF-8, read one way only.
struct Utf16Case {
  const char* what;
  std::u16string utf16;
  std::string utf8;
  bool roundTrip = true;
};

const std::vector<Utf16Case> kUtf16Cases = {
    {"empty", u"", ""},
    {"ASCII", u"a/b\\c.vfs", "a/b\\c.vfs"},
    {"Cyrillic, two bytes each", u"Модели Ёё", "\xD0\x9C\xD0\xBE\xD0\xB4\xD0\xB5\xD0\xBB\xD0\xB8 \xD0\x81\xD1\x91"},
    {"three bytes", u"\u20AC\uFFFF", "\xE2\x82\xAC\xEF\xBF\xBF"},
    {"a surrogate pair, four bytes", u"a\U0001F600b", "a\xF0\x9F\x98\x80" "b"},
    {"a lone high surrogate at the end", u"a\xD800", "a\xED\xA0\x80"},
    {"a lone high surrogate before a letter", u"\xDBFF" "a", "\xED\xAF\xBF" "a"},
    {"a lone low surrogate", u"a\xDC00", "a\xED\xB0\x80"},
    {"a low surrogate before a high one", u"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80"},
    {"two high surrogates, then a pair", u"\xD800\xD83D\xDE00", "\xED\xA0\x80\xF0\x9F\x98\x80"},
    {"a stray continuation byte", u"a\uFFFDb", "a\x80" "b", false},
    {"a lead byte cut by the end", u"a\uFFFD", "a\xD0", false},
    {"a lead byte cut by a letter", u"\uFFFDb", "\xE2\x82" "b", false},
};

TEST(NativePathTest, Utf16AndUtf8Convert) {
  for (const Utf16Case& row : kUtf16Cases) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Utf16FromUtf8<char16_t>(row.utf8), row.utf16);
    if (row.roundTrip) {
      EXPECT_EQ(Utf8FromUtf16(std::u16string_view(row.utf16)), row.utf8);
    }
#ifdef _WIN32
    // The native form on Windows goes through the same conversion.
    const std::wstring wide(row.utf16.begin(), row.utf16.end());
    EXPECT_EQ(NativeFromUtf8(row.utf8), wide);
    if (row.roundTrip) {
      EXPECT_EQ(Utf8FromNative(wide), row.utf8);
    }
#endif
  }
}

}  // namespace
}  // namespace kvfs::test
