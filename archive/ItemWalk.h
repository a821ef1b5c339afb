#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "archive/EntryFilter.h"
#include "archive/format/Layout.h"
#include "archive/format/Refusal.h"
#include "io/NativePath.h"

namespace kvfs {

// What the archive alone decides of a block, worked out once when its
// header is read.
struct BlockVerdict {
  bool first = true;
  int64_t position = 0;   // of its count (first block) or of its header's width byte
  std::string name;       // CP1251 bytes; empty for the first block
  std::string shownName;  // UTF-8, as the log shows it
  int32_t count = 0;
  NativeString folder;    // where its entries go: the output folder, or a folder below it
  NativeString relativeFolder;  // below the output folder; empty for the first block and a block of no name
  Refusal refusal = Refusal::None;  // its name cannot be a folder

  // A run cannot make the folder of a refused name, and cannot count a
  // negative number of entries: nothing after such a block is read.
  bool EndsChain() const { return refusal != Refusal::None || count < 0; }
};

// What the archive alone decides of an entry, worked out once when it is
// read. What depends on the disk (a file already there, another file's short
// name, the archive's own file, folders that cannot be made) is left to
// whoever writes.
struct EntryVerdict {
  TKestravFile entry;
  int64_t position = 0;     // of the entry in the directory
  int64_t next = 0;         // where the next entry would begin
  bool firstBlock = true;
  bool beginsPastEnd = false;  // the entry lies past the end of the archive: it reads as zeros
  std::string shownName;    // UTF-8 (ShownName)
  std::string shownPath;    // as the log shows it (ShownPath)
  NativeString relative;    // below the output folder, native separators; empty when the name is refused
  NativeString target;      // in the output folder; empty when refused or when the walk has none
  Refusal refusal = Refusal::None;  // its name is refused, cut short, or makes too long a path
  bool hasFolders = false;       // the name addresses a folder below its block's
  bool namesTheArchive = false;  // its last component is the archive's file name, ignoring case
  bool selected = true;          // the filter of the walk, if any, accepts its shown path
  bool dataPastEnd = false;      // its data ends past the end of the archive (an empty one may begin there)
  int64_t presentBytes = 0;      // of its data, inside the archive

  bool NegativeSize() const { return entry.Size < 0; }
  bool NegativeOffset() const { return entry.Offset < 0; }
  // Its data runs past the end of the archive: a file of it holds the
  // bytes that are there.
  bool Incomplete() const { return !NegativeSize() && presentBytes < entry.Size; }
  // Past the end every further entry reads as zeros, and a name cut short
  // leaves nothing sound to read after it.
  bool EndsWalk() const { return beginsPastEnd || refusal == Refusal::NameCutShort; }
  // Whether a run writes it as one file of its block's folder, by all that
  // the archive says: a guess that a copy made ahead bets on.
  bool WritableAsItStands() const {
    return selected && refusal == Refusal::None && !hasFolders && !namesTheArchive && !NegativeSize() &&
           !NegativeOffset();
  }
};

// One item of the directory with its verdict, in archive order.
struct WalkItem {
  enum class Kind { FirstBlock, ChainedBlock, Entry, BlockDone, Damage };
  Kind kind = Kind::FirstBlock;
  BlockVerdict block;  // FirstBlock, ChainedBlock
  EntryVerdict entry;  // Entry
  int64_t damageAt = 0;  // Damage
  // BlockDone: the count of the block's completion line: its count as read,
  // or under a filter the entries selected. A chained block of which the
  // filter selects nothing is left out whole: no folder, no line.
  int32_t completedCount = 0;
  bool blockLeftOut = false;
};

// The walk over an archive's directory that the run, the listings, the
// copies made ahead and the editor all read: the directory's items in the
// order the cursor gives them, each with everything the archive decides of
// it by the name rules, and, when the walk has an output folder, the paths
// below it. The walk itself stops at nothing; its readers stop where a
// verdict says so.
class ItemWalk {
 public:
  // `archiveName`, the archive's file name, tells an entry that names the
  // archive itself; `only`, when given, selects entries by shown path,
  // noting nothing, and the blocks' completion counts follow it.
  ItemWalk(ReadableFile& archive, std::optional<NativeString> outputFolder, const NativeString& archiveName = {},
           const EntryFilter* only = nullptr);

  std::optional<WalkItem> Next();
  int64_t ArchiveSize() const { return archiveSize_; }

 private:
  BlockVerdict Block(const DirectoryItem& item) const;
  EntryVerdict Entry(const DirectoryItem& item) const;

  DirectoryCursor cursor_;
  const int64_t archiveSize_;
  const std::optional<NativeString> outputFolder_;  // none: no targets, no path too long
  std::optional<std::string> archiveNameKey_;  // CaseKey of the archive's file name in CP1251
  const EntryFilter* only_;
  BlockVerdict block_;  // the block whose items are being read
  int32_t selectedInBlock_ = 0;
};

}  // namespace kvfs
