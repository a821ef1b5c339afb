#include "plugin/WideText.h"

namespace kvfs::plugin {

// Native paths are UTF-8 here; the wide texts UTF-16.
NativeString NativeFromWide(const wcx::WideChar* text) {
  std::string utf8;
  for (; text != nullptr && *text != 0; ++text) {
    char32_t c = *text;
    if (c >= 0xD800 && c <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
      ++text;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(utf8, c);
  }
  return utf8;
}

WideString WideFromNative(const NativeString& text) {
  WideString wide;
  for (char32_t c : CodePointsFromUtf8(text)) {
    if (c >= 0x10000) {
      wide.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      wide.push_back(static_cast<char16_t>(c));
    }
  }
  return wide;
}

NativeString NativeFromAnsi(const char* text) { return text == nullptr ? NativeString() : NativeString(text); }

std::string AnsiFromNative(const NativeString& text) { return text; }

}  // namespace kvfs::plugin
