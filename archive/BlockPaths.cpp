#include "archive/BlockPaths.h"

#include "archive/format/Cp1251.h"

namespace kvfs {

std::string ParentFolder(const std::string& path) {
  const size_t separator = path.rfind('\\');
  return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

std::string LastPart(const std::string& path) {
  const size_t separator = path.rfind('\\');
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string ShownPath(bool firstBlock, std::string_view blockName, std::string_view name) {
  if (firstBlock) return ShownName(name);
  return ShownName(blockName) + "\\" + ShownName(name);
}

}  // namespace kvfs
