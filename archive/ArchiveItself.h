#pragma once

#include <optional>

#include "archive/ItemWalk.h"
#include "io/FileSystem.h"

namespace kvfs {

// Tells an entry's target that would take the archive's own name away.
class ArchiveItself {
 public:
  ArchiveItself(const NativeString& archivePath, FileSystem& files);

  // The identity of the archive, once it is open.
  void Opened(FileIdentity identity) { identity_ = identity; }

  // Only a target in the archive's own folder can be the archive (a file of
  // the same identity elsewhere is another name of it, which a new file
  // replaces). That folder is told by its path or its identity, once for
  // each folder in turn; there, the name compared ignoring case (where each
  // spelling has an identity of its own, as on exfat-fuse) and the target's
  // identity. `madeFolder`, made by this run, is not the archive's, which
  // was there before.
  bool IsTargetOf(const EntryVerdict& entry, const NativeString& madeFolder);

 private:
  FileSystem& files_;
  const NativeString folder_;
  FileIdentity identity_;
  std::optional<std::optional<FileIdentity>> folderIdentity_;  // once asked
  NativeString checkedFolder_;  // the last folder compared with the archive's
  bool inArchiveFolder_ = false;
};

}  // namespace kvfs
