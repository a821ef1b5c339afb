#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "io/NativePath.h"

namespace kvfs::test {

// A fresh folder under the build folder (test-folders beside bin), removed
// with its contents at the end of the test: a test that crashes or hangs
// leaves nothing outside the build folder.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // A path inside the folder; `relative` is UTF-8 with "/" separators.
  NativeString operator/(const std::string& relative) const;

 private:
  std::filesystem::path path_;
};

std::filesystem::path PathOf(const NativeString& native);
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);
std::string ReadBytes(const std::filesystem::path& path);
// Every file and folder below `folder`, as sorted UTF-8 paths with "/"
// separators; folders end with "/".
std::vector<std::string> ListTree(const std::filesystem::path& folder);

}  // namespace kvfs::test
