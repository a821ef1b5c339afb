#include "plugin/WideText.h"

namespace kvfs::plugin {

// Native paths are UTF-8 here; the wide texts UTF-16.
NativeString NativeFromWide(const wcx::WideChar* text) {
  return text == nullptr ? NativeString() : Utf8FromUtf16(std::basic_string_view<wcx::WideChar>(text));
}

WideString WideFromNative(const NativeString& text) { return Utf16FromUtf8<wcx::WideChar>(text); }

NativeString NativeFromAnsi(const char* text) { return text == nullptr ? NativeString() : NativeString(text); }

std::string AnsiFromNative(const NativeString& text) { return text; }

}  // namespace kvfs::plugin
