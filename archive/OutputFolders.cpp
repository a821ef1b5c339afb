#include "archive/OutputFolders.h"

#include "archive/format/NameRules.h"

namespace kvfs {

OutputFolders::OutputFolders(const NativeString& archivePath, FileSystem& files)
    : files_(files), archiveFolder_(SplitPath(archivePath).folder) {}

bool OutputFolders::Make(const NativeString& folder, const std::function<bool()>& freeRoom) {
  if (Utf16Length(folder) > kMaxPathLength) return false;
  auto made = [&] {
    if (files_.CreateFolder(folder)) {
      madeFolder_ = folder;
      return true;
    }
    return files_.FolderExists(folder);
  };
  return made() || (freeRoom() && made());
}

bool OutputFolders::IsTheArchive(const EntryVerdict& entry) {
  NativeString folder = SplitPath(entry.target).folder;
  if (folder != checkedFolder_) {
    checkedFolder_ = folder;
    // A folder this run made is not the archive's, which was there before.
    inArchiveFolder_ = folder == archiveFolder_;
    if (!inArchiveFolder_ && folder != madeFolder_) {
      if (!archiveFolderIdentity_) archiveFolderIdentity_ = files_.Identify(archiveFolder_);
      std::optional<FileIdentity> identity = files_.Identify(folder);
      inArchiveFolder_ = identity && identity == *archiveFolderIdentity_;
    }
  }
  if (!inArchiveFolder_) return false;
  return entry.namesTheArchive || files_.Identify(entry.target) == archiveIdentity_;
}

}  // namespace kvfs
