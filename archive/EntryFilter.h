#pragma once

#include <string>
#include <vector>

namespace kvfs {

// The entries that a run writes when it is given patterns: an entry is
// written when its path as the log shows it ("Модели\модель.x", or
// "readme.txt" in the first block) matches one of them. "*" matches any
// characters, separators included, "?" one character; "\" and "/" are the
// same separator, and case is ignored, Cyrillic included.
class EntryFilter {
 public:
  explicit EntryFilter(std::vector<std::string> patterns);  // UTF-8

  // Notes every pattern that `path` (UTF-8) matches.
  bool Matches(const std::string& path);
  // Whether `path` matches, noting nothing.
  bool Accepts(const std::string& path) const;
  // The patterns that no path has matched so far, as they were given.
  std::vector<std::string> Unmatched() const;

 private:
  std::vector<std::string> patterns_;
  std::vector<std::u32string> folded_;
  std::vector<bool> matched_;
};

// True when all of `text` matches `pattern`; both folded by the rules above.
bool MatchesPattern(const std::string& pattern, const std::string& text);

}  // namespace kvfs
