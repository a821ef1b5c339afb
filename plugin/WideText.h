#pragma once

#include <string>

#include "io/NativePath.h"
#include "plugin/WcxApi.h"

namespace kvfs::plugin {

// The file manager's texts: 16-bit units in the wide entry points, the
// system's code page in the others (UTF-8 on Linux).
using WideString = std::basic_string<wcx::WideChar>;

NativeString NativeFromWide(const wcx::WideChar* text);
WideString WideFromNative(const NativeString& text);
NativeString NativeFromAnsi(const char* text);
std::string AnsiFromNative(const NativeString& text);

// Copies `text` into a fixed field of the interface's structures, cut to
// fit and always ended by a zero.
template <class Char, size_t N>
void CopyToField(Char (&field)[N], const std::basic_string<Char>& text) {
  const size_t length = std::min(text.size(), N - 1);
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length), field);
  field[length] = 0;
}

}  // namespace kvfs::plugin
