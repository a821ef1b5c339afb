#pragma once

#include <string>
#include <string_view>

namespace kvfs {

// Paths inside an archive, as CP1251 bytes with "\" between folders: a
// chained block's name is the path of its folder below the output folder.

// The folder holding the last part: "a" for "a\b", empty for "a".
std::string ParentFolder(const std::string& path);
// The last part: "b" for "a\b", the whole path for "a".
std::string LastPart(const std::string& path);

// An entry's path as the log shows it, from its block's name and its own as
// shown (ShownName, UTF-8): its name in the first block; in a chained block,
// the block's name, "\" and its name, so "\имя" in a block of no name.
// Written as they stand: a "/" inside a name stays.
std::string ShownPath(bool firstBlock, std::string_view shownBlockName, std::string_view shownName);

}  // namespace kvfs
