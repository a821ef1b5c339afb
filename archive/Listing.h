#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/format/KestravFile.h"
#include "io/FileSystem.h"

namespace kvfs {

struct ListedBlock {
  std::string name;       // CP1251 bytes; empty for the first block
  int64_t position = 0;   // of the count (first block) or of the header's width byte
  int32_t count = 0;
  std::vector<TKestravFile> entries;
};

struct ListedDamage {
  int64_t position = 0;
  std::string problem;  // UTF-8
};

// Two names that one folder holds as one on a file system that ignores case,
// as Windows' do: the later file replaces the earlier, or the later block's
// folder is the earlier one (or a file of that name is in its way).
struct ListedSameName {
  int64_t position = 0;  // of the later: its entry, or its block's header
  std::string name;      // UTF-8 paths below the output folder, "\\" between folders (Модели\модель.x)
  std::string sameAs;
};

struct Listing {
  std::vector<ListedBlock> blocks;
  std::vector<ListedDamage> damage;
  std::vector<ListedSameName> sameNames;
};

// Reads the whole directory by the rules of an extraction run without
// writing anything, noting what a run would refuse or stop at, and the names
// it would write under two spellings of one name.
Listing ListArchive(ReadableFile& archive);

}  // namespace kvfs
