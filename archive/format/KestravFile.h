#pragma once

#include <cstdint>
#include <string>

namespace kvfs {

// One directory entry: where its data begins, how many bytes it has, and its
// name as the archive's CP1251 bytes.
struct TKestravFile {
  int32_t Offset = 0;
  int32_t Size = 0;
  std::string Name;
};

}  // namespace kvfs
