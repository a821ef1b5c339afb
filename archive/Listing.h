#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/KestravFile.h"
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

struct Listing {
  std::vector<ListedBlock> blocks;
  std::vector<ListedDamage> damage;
};

// Reads the whole directory by the rules of an extraction run without
// writing anything, noting what a run would refuse or stop at.
Listing ListArchive(ReadableFile& archive);

}  // namespace kvfs
