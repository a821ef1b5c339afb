/*
 * Compares folders first, by path and then by identity; only a target in the archive's own folder
 * is compared with the archive itself.
 */
#include "archive/ArchiveItself.h"

namespace kvfs {

ArchiveItself::ArchiveItself(const NativeString& archivePath, FileSystem& files)
    : files_(files), folder_(SplitPath(archivePath).folder) {}

bool ArchiveItself::IsTargetOf(const EntryVerdict& entry, const NativeString& madeFolder) {
  NativeString folder = SplitPath(entry.target).folder;
  if (folder != checkedFolder_) {
    checkedFolder_ = folder;
    inArchiveFolder_ = folder == folder_;
    if (!inArchiveFolder_ && folder != madeFolder) {
      // The outer optional records the asking, the inner one the answer: a folder without identity
      // is not asked again.
      if (!folderIdentity_) folderIdentity_ = files_.Identify(folder_);
      std::optional<FileIdentity> identity = files_.Identify(folder);
      inArchiveFolder_ = identity && identity == *folderIdentity_;
    }
  }
  if (!inArchiveFolder_) return false;
  return entry.namesTheArchive || files_.Identify(entry.target) == identity_;
}

}  // namespace kvfs
