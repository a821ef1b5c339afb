/*
 * Tests paths against wildcard patterns. Patterns are folded once at construction and each path
 * when it is tested, so a plain comparison of code points is enough. The three vectors run
 * parallel by index: a match on the folded form sets the flag that later decides whether the
 * pattern is reported as given.
 */
#include "archive/EntryFilter.h"

#include <algorithm>

#include "archive/format/Cp1251.h"
#include "io/NativePath.h"

namespace kvfs {

namespace {

std::u32string Folded(const std::string& utf8) {
  std::u32string folded = CodePointsFromUtf8(utf8);
  for (char32_t& c : folded) c = c == U'/' ? U'\\' : UpperCase(c);
  return folded;
}

// Wildcards by backtracking to the last "*" only: a later "*" can match
// whatever an earlier one could, so the time stays within pattern x text.
bool FoldedMatch(const std::u32string& pattern, const std::u32string& text) {
  size_t p = 0, t = 0;
  size_t star = std::u32string::npos, starText = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == U'*') {
      star = p++;
      starText = t;
    } else if (star != std::u32string::npos) {
      // The last star takes one more character and the pattern restarts after it: "*ab" on "aab"
      // fails at the second "a", then matches from there.
      p = star + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

}  // namespace

// matched_ takes its size from the member, as the parameter is moved from by then; patterns_ must
// stay declared before it.
EntryFilter::EntryFilter(std::vector<std::string> patterns)
    : patterns_(std::move(patterns)), matched_(patterns_.size(), false) {
  for (const std::string& pattern : patterns_) folded_.push_back(Folded(pattern));
}

bool EntryFilter::Matches(const std::string& path) {
  std::u32string text = Folded(path);
  bool any = false;
  for (size_t i = 0; i < folded_.size(); ++i) {
    // No early exit: a pattern overlapped by an earlier one must still be flagged, or Unmatched
    // would report it.
    if (FoldedMatch(folded_[i], text)) matched_[i] = any = true;
  }
  return any;
}

bool EntryFilter::Accepts(const std::string& path) const {
  std::u32string text = Folded(path);
  return std::any_of(folded_.begin(), folded_.end(), [&](const std::u32string& pattern) { return FoldedMatch(pattern, text); });
}

std::vector<std::string> EntryFilter::Unmatched() const {
  std::vector<std::string> unmatched;
  for (size_t i = 0; i < patterns_.size(); ++i) {
    if (!matched_[i]) unmatched.push_back(patterns_[i]);
  }
  return unmatched;
}

bool MatchesPattern(const std::string& pattern, const std::string& text) {
  return FoldedMatch(Folded(pattern), Folded(text));
}

}  // namespace kvfs
