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

// A name of the archive as a person reads it, in a log line, a listing or
// a failure: UTF-8, with a control byte, which would end the text early (a
// zero byte) or break it over lines, shown as U+FFFD like a byte that has
// no character.
std::string ShownName(std::string_view name);

// The native form of a name, or nothing when a byte has no character.
std::optional<NativeString> NativeFromCp1251(std::string_view text);

// The byte of one character, or nothing when the code page lacks it.
std::optional<unsigned char> Cp1251FromChar(char32_t c);

// The reverse direction, for building archives: nothing when a character is
// outside the code page.
std::optional<std::string> ExactCp1251FromUtf8(std::string_view text);

// The same, with characters outside the code page as "?".
std::string Cp1251FromUtf8(std::string_view text);

// The capital of a letter that CP1251 holds (Latin and Cyrillic), any other
// character unchanged: names are compared ignoring case the way Windows
// compares them.
char32_t UpperCase(char32_t c);

// A CP1251 name with every letter made capital by UpperCase, byte for byte
// (the code page holds the capital of each of its letters): two names are
// one name on a Windows disk when their keys are equal.
std::string CaseKey(std::string_view cp1251);

}  // namespace kvfs
