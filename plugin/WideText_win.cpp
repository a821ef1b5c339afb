/*
 * Converts between the file manager's texts and native paths on Windows, where both the wide texts
 * and the paths are already UTF-16 and are copied as they stand, so only the ANSI pair goes
 * through the system's code page.
 */
#include <windows.h>

#include "plugin/WideText.h"

namespace kvfs::plugin {

NativeString NativeFromWide(const wcx::WideChar* text) { return text == nullptr ? NativeString() : NativeString(text); }

WideString WideFromNative(const NativeString& text) { return text; }

NativeString NativeFromAnsi(const char* text) {
  if (text == nullptr || *text == 0) return {};
  // Counts the closing zero because the source length is -1: "abc" gives 4, cut to 3 below.
  int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), length);
  wide.resize(static_cast<size_t>(length - 1));
  return wide;
}

std::string AnsiFromNative(const NativeString& text) {
  if (text.empty()) return {};
  int length = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string ansi(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, ansi.data(), length, nullptr, nullptr);
  ansi.resize(static_cast<size_t>(length - 1));
  return ansi;
}

}  // namespace kvfs::plugin
