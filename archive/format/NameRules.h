#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "archive/format/Refusal.h"
#include "io/NativePath.h"

namespace kvfs {

// A name from the archive as a path below a folder, or why it is refused.
struct NameResolution {
  NativeString relative;  // with native separators; empty for a refused name
  Refusal refusal = Refusal::None;
};

// What a name of the archive names: a block's name may be empty (its files
// go into the output folder itself), an entry's may not.
enum class NameOf { Entry, Block };

// Checks a name of the archive and converts it. "\\" and "/" are both
// separators; the rules are the same on every system, so a name refused on
// Windows is refused everywhere.
NameResolution ResolveArchiveName(std::string_view name, NameOf kind);

// The longest path, in UTF-16 units, that the run creates or writes.
inline constexpr size_t kMaxPathLength = 259;

}  // namespace kvfs
