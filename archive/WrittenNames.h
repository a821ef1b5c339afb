#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/NativePath.h"

namespace kvfs {

// The names that a run has written, folder by folder, to tell when one
// equals an earlier one ignoring case under another spelling: one name on
// a Windows disk. An archive may hold millions of entries and blocks, so a
// name costs little more than its bytes, and memory grows in small steps
// that never hold a copy of everything:
// - a record is its folder's record, counted back from its own number in
//   a byte or a few, and its name's bytes; records lie back to back in
//   pieces of 64 KiB, and the start of each is one number;
// - records are found through an open-addressing table whose slot is one
//   number: the record's, with bits of the name's hash above it, so a
//   spelling is read only when those bits match.
class WrittenNames {
 public:
  // The output folder, which has no record; any other folder is the record
  // of its name.
  static constexpr uint32_t kOutputFolder = UINT32_MAX;

  struct Recorded {
    uint32_t record;                  // of the name as spelled here
    std::optional<uint32_t> earlier;  // of the name equal to it ignoring case, recorded before
  };

  WrittenNames();

  // `name` (CP1251, at most 255 bytes) in the folder of the record
  // `parent`. A spelling equal to an earlier one ignoring case gets a record
  // of its own, kept out of the table: the paths below it keep this
  // spelling, and their names are looked up in the folder of the earlier.
  Recorded Add(uint32_t parent, std::string_view name);

  std::optional<uint32_t> Find(uint32_t parent, std::string_view name) const;

  std::string_view Spelling(uint32_t record) const { return At(record).spelling; }

  // Records the folders of `path` (CP1251, "\\" or "/" between components)
  // below the folder of the record `folder`, and returns the record of the
  // one that holds the last component, which is left in `last`. `sameName`
  // is told of each folder that equals an earlier one ignoring case: the
  // earlier's record, its own, and where its name ends in `path`.
  uint32_t AddFolders(uint32_t folder, std::string_view path, std::string_view& last,
                      const std::function<void(uint32_t earlier, uint32_t later, size_t end)>& sameName);

  // The record's path below the output folder, as it was written.
  NativeString PathOf(uint32_t record) const;
  // The same in CP1251, "\\" between components.
  std::string ArchivePathOf(uint32_t record) const;

 private:
  struct Stored {
    uint32_t parent;
    std::string_view spelling;
  };

  // What a name is looked up by.
  struct Key {
    uint32_t comparedIn;  // the folder whose names it is compared with
    std::string capitals;  // CaseKey of the name
    uint64_t hash;
  };

  Stored At(uint32_t record) const;
  uint32_t ComparedIn(uint32_t folder) const;
  Key KeyOf(uint32_t parent, std::string_view name) const;
  // The slot that holds the key's record, or the empty slot where it would go.
  size_t SlotOf(const Key& key) const;
  uint32_t Push(uint32_t parent, std::string_view name);
  void Rebuild(size_t slotCount);

  // Each piece holds whole records: their folder, then their name's bytes,
  // which end where the next record starts or the piece ends.
  std::vector<std::string> pieces_;
  std::deque<uint32_t> starts_;  // of each record: its piece << 16 | its offset there
  // 0 for an empty slot; otherwise the record's number plus one in the bits
  // of numberMask_, the hash's bits in the others. There are more slots
  // than records, so every number fits.
  std::vector<uint32_t> slots_;
  uint32_t numberMask_;
  // The records of spellings other than the first, in the order they were
  // added, each with the record of the first. Few archives have any.
  std::vector<std::pair<uint32_t, uint32_t>> merged_;
};

}  // namespace kvfs
