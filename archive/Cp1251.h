#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "io/NativePath.h"

namespace kvfs {

// Names in an archive are 8-bit text in code page 1251. One table serves
// every system: the names become UTF-8 for logs and POSIX paths and UTF-16
// for Windows' wide API.

// The character of one CP1251 byte; nothing for 0x98, which has none.
std::optional<char32_t> CharFromCp1251(unsigned char byte);

// For display: a byte without a character shows as U+FFFD.
std::string Utf8FromCp1251(std::string_view text);

// The native form of a name, or nothing when a byte has no character.
std::optional<NativeString> NativeFromCp1251(std::string_view text);

// The reverse direction, for building archives; characters outside the code
// page become "?".
std::string Cp1251FromUtf8(std::string_view text);

}  // namespace kvfs
