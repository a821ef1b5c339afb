#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "archive/format/Layout.h"
#include "archive/WriterPool.h"
#include "io/NativePath.h"

namespace kvfs {

// What a run does with a block, worked out once when its header is read.
struct BlockPlan {
  bool first = true;
  std::string name;       // CP1251 bytes; empty for the first block
  std::string shownName;  // UTF-8, as the log shows it
  int32_t count = 0;
  NativeString folder;    // where its entries go
  const char* refusal = nullptr;  // why its name cannot be a folder
};

// What a run does with an entry, worked out once when it is read.
struct EntryPlan {
  TKestravFile entry;
  bool firstBlock = true;
  std::string shownName;  // UTF-8
  std::string shownPath;  // as the log shows it: "Модели\модель.x", or the name in the first block
  NativeString target;    // empty when refused
  const char* refusal = nullptr;  // the name is cut short, refused, or makes too long a path
  bool hasFolders = false;        // the name addresses a folder below its block's
  bool namesTheArchive = false;   // its last component is the archive's file name, ignoring case
};

// One item of the directory, planned, in archive order.
struct Step {
  enum class Kind { FirstBlock, ChainedBlock, Entry, BlockDone, Damage };
  Kind kind = Kind::FirstBlock;
  BlockPlan block;  // FirstBlock, ChainedBlock
  EntryPlan entry;  // Entry
  int64_t damageAt = 0;
  std::shared_ptr<PendingCopy> copy;  // Entry: its data being copied ahead
};

// Plans the directory's items in the order they are read: the blocks'
// folders and the entries' targets below the output folder, by the name
// rules.
class RunPlanner {
 public:
  RunPlanner(const NativeString& outputFolder, const NativeString& archiveName);

  Step Plan(const DirectoryItem& item);

 private:
  EntryPlan PlanEntry(const DirectoryItem& item) const;

  const NativeString outputFolder_;
  std::optional<std::string> archiveNameKey_;  // CaseKey of the archive's file name in CP1251
  BlockPlan block_;  // the block whose items are being read
};

}  // namespace kvfs
