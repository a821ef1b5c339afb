/*
 * Creates output folders, trying a second time only if the caller frees room.
 */
#include "archive/OutputFolders.h"

#include "archive/format/NameRules.h"

namespace kvfs {

bool OutputFolders::Make(const NativeString& folder, const std::function<bool()>& freeRoom) {
  if (Utf16Length(folder) > kMaxPathLength) return false;
  auto made = [&] {
    if (files_.CreateFolder(folder)) {
      madeFolder_ = folder;
      return true;
    }
    // A folder already there counts as success, but LastMade() keeps its earlier value.
    return files_.FolderExists(folder);
  };
  return made() || (freeRoom() && made());
}

}  // namespace kvfs
