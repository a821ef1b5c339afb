/*
 * Cuts paths at the last "\" by byte search, which single-byte CP1251 allows, and joins shown
 * ones.
 */
#include "archive/BlockPaths.h"

namespace kvfs {

std::string ParentFolder(const std::string& path) {
  const size_t separator = path.rfind('\\');
  return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

std::string LastPart(const std::string& path) {
  const size_t separator = path.rfind('\\');
  // For "a\" the cut starts at the string's end, which substr allows, giving an empty part.
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string ShownPath(bool firstBlock, std::string_view shownBlockName, std::string_view shownName) {
  std::string path;
  if (!firstBlock) {
    path.reserve(shownBlockName.size() + 1 + shownName.size());
    path.append(shownBlockName).append("\\");
  }
  return path.append(shownName);
}

}  // namespace kvfs
