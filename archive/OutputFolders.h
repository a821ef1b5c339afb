#pragma once

#include <functional>
#include <optional>

#include "archive/ItemWalk.h"
#include "io/FileSystem.h"

namespace kvfs {

// The folders a run writes into: it makes them, and tells a target that
// would take the archive's own name away.
class OutputFolders {
 public:
  OutputFolders(const NativeString& archivePath, FileSystem& files);

  // Made first, looked for when that fails: a run mostly makes new folders.
  // Copies made ahead may hold the room a folder needs: when it can be
  // neither, `freeRoom` is asked to free some, and true tries again. False
  // when the folder cannot be made.
  bool Make(const NativeString& folder, const std::function<bool()>& freeRoom);

  // Only a target in the archive's own folder can be the archive (a file of
  // the same identity elsewhere is another name of it, which a new file
  // replaces). That folder is told by its path or its identity, once for
  // each folder in turn; there, the name compared ignoring case (where each
  // spelling has an identity of its own, as on exfat-fuse) and the target's
  // identity.
  bool IsTheArchive(const EntryVerdict& entry);

  // The identity of the archive, once it is open.
  void ArchiveOpened(FileIdentity identity) { archiveIdentity_ = identity; }

 private:
  FileSystem& files_;
  const NativeString archiveFolder_;
  FileIdentity archiveIdentity_;
  std::optional<std::optional<FileIdentity>> archiveFolderIdentity_;  // once asked
  NativeString madeFolder_;     // the last folder this run made
  NativeString checkedFolder_;  // the last folder compared with the archive's
  bool inArchiveFolder_ = false;
};

}  // namespace kvfs
