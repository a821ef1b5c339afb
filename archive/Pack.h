#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/Reporter.h"
#include "io/FileSystem.h"

namespace kvfs {

// The CP1251 bytes under which a file or folder name goes into an archive,
// or why it cannot: a character outside the code page, more than 255 bytes,
// a "\", or a name that unpacking refuses.
struct ArchiveName {
  std::string bytes;
  const char* refusal = nullptr;
};
ArchiveName ArchiveNameFor(const NativeString& name);

// What packing tells while it copies the files into the archive: the file
// and how many more of its bytes are copied, between pieces of at most
// 4 MiB. False cancels the packing.
class PackProgress {
 public:
  virtual ~PackProgress() = default;
  virtual bool Copied(const NativeString& file, int64_t bytes) = 0;
};

// What PackFolder did: the files packed, in the archive's order, or a
// cancel, which leaves nothing written and whatever lay at the archive's
// path as it was.
struct PackSummary {
  std::vector<NativeString> packed;
  bool cancelled = false;
};

// Writes the files of `folder` as a .vfs archive at `archivePath`: the files
// directly in it form the first block, each folder below it a chained block
// named by its path ("a", then "a\b"). Blocks and entries are sorted by
// their CP1251 bytes; with a `templatePath` (empty for none) the blocks and
// entries that the template has, by name or by name ignoring case, keep its
// order, its spelling and its uninterpreted bytes. Every refusal (a name, a
// folder with sub-folders but no files, 2 GiB or more, an archive that would
// lie in the packed tree) leaves as kvfs::Error before anything is written;
// the archive is written under a temporary name and renamed when complete.
// Folders that hold no file, links and other non-files are left out with a
// message.
PackSummary PackFolder(const NativeString& folder, const NativeString& archivePath, const NativeString& templatePath,
                       Reporter& reporter, FileSystem& files = SystemFileSystem(), PackProgress* progress = nullptr);

}  // namespace kvfs
