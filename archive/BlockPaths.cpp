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

std::string ShownPath(const std::string& folder, const std::string& name) {
  return Utf8FromCp1251(folder.empty() ? name : folder + "\\" + name);
}

}  // namespace kvfs
