#pragma once

#include <cstdint>

namespace kvfs {

// Why the archive alone says that an item cannot be written, whatever disk
// it goes to. The name rules and the walk over the directory give it; the
// front ends put it into words (RefusalText in archive/Texts.h).
enum class Refusal : uint8_t {
  None,
  // By the name rules.
  EmptyName,
  LeavesFolder,       // absolute, a drive, or a ".." component
  TrailingDotOrSpace,
  DeviceName,
  InvalidCharacter,
  // By where the name lies and where it goes.
  NameCutShort,  // the archive ends inside the name
  PathTooLong,   // the path below the folder it goes into
};

}  // namespace kvfs
