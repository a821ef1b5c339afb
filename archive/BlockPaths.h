#pragma once

#include <string>

namespace kvfs {

// Paths inside an archive, as CP1251 bytes with "\" between folders: a
// chained block's name is the path of its folder below the output folder.

// The folder holding the last part: "a" for "a\b", empty for "a".
std::string ParentFolder(const std::string& path);
// The last part: "b" for "a\b", the whole path for "a".
std::string LastPart(const std::string& path);
// An entry's path as the log shows it (UTF-8): its block's folder, "\",
// its name; the name alone in the first block (an empty folder).
std::string ShownPath(const std::string& folder, const std::string& name);

}  // namespace kvfs
