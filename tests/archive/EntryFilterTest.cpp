/*
 * Checks how a path is matched against a wildcard pattern and how a filter remembers which of its
 * patterns have matched. The table calls MatchesPattern directly, one pattern against one path at
 * a time. The second test goes through EntryFilter, whose memory builds up from call to call, so
 * its steps depend on their order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archive/EntryFilter.h"

namespace kvfs::test {
namespace {

using ::testing::ElementsAre;

TEST(EntryFilterTest, PatternsMatchWholePathsIgnoringCaseAndSeparatorKind) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  } cases[] = {
      {"readme.txt", "readme.txt", true},
      {"README.TXT", "readme.txt", true},
      {"readme.txt", "readme.txt2", false},
      {"readme", "readme.txt", false},
      {"*.x", "Модели\\модель.x", true},  // "*" crosses separators
      {"*.x", "Модели\\модель.xx", false},
      {"модели\\*", "Модели\\Лица\\лицо.x", true},
      {"МОДЕЛИ/*", "Модели\\модель.x", true},  // Cyrillic case, "/" for "\"
      {"Модели/*", "Модели", false},
      {"*\\*", "readme.txt", false},
      {"ё*", "Ёлка", true},
      {"я*", "Ящик.x", true},
      {"ЯЩИК.X", "ящик.x", true},
      {"Ґ?", "ґі", true},  // Ukrainian letters of CP1251 too
      {"?.txt", "a.txt", true},
      {"?.txt", "я.txt", true},  // "?" is one character, not one byte
      {"?.txt", "ab.txt", false},
      {"?", "", false},
      {"*", "", true},
      {"*", "Модели\\модель.x", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbYcZ", false},
      {"a*b*c", "abc", true},
      {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"[a]", "[a]", true},  // brackets are plain characters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesPattern(c.pattern, c.path), c.matches) << c.pattern << " / " << c.path;
  }
}

TEST(EntryFilterTest, RemembersWhichPatternsMatchedSomething) {
  EntryFilter filter({"*.x", "Звук\\*", "nothing*"});
  // Matches also notes the patterns that fit, so this hit takes "*.x" off the unmatched list,
  // while the miss on "b.y" takes nothing off.
  EXPECT_TRUE(filter.Matches("a.x"));
  EXPECT_FALSE(filter.Matches("b.y"));
  EXPECT_THAT(filter.Unmatched(), ElementsAre("Звук\\*", "nothing*"));
  // The filter must not stop at the first pattern that fits: "*.x" was noted before, and only by
  // trying the next one as well does "Звук\\*" leave the list.
  EXPECT_TRUE(filter.Matches("звук/s.x"));  // matches both
  EXPECT_THAT(filter.Unmatched(), ElementsAre("nothing*"));
}

}  // namespace
}  // namespace kvfs::test
