#pragma once

#include <string>

#include "io/NativePath.h"

namespace kvfs::win32 {

// The layer speaks UTF-16 to Windows; the rest of the program keeps UTF-8.
inline std::wstring Wide(const std::string& utf8) { return NativeFromUtf8(utf8); }
inline std::string Utf8(const std::wstring& wide) { return Utf8FromNative(wide); }

}  // namespace kvfs::win32
