// What the helpers of the window scripts (E2eProbe, SmokeProbe) read of the
// program's windows from their own process.
#pragma once

#include <windows.h>

#include <string>

#include "io/NativePath.h"

namespace kvfs::test {

// The caption of the program's main window and of its message boxes.
inline constexpr wchar_t kProgramTitle[] = L"Распаковщик для Кестрав";
// The static that holds a message box's message.
inline constexpr int kMessageBoxTextId = 0xFFFF;

// WM_GETTEXT, because GetWindowText does not read another process's controls.
inline std::string TextOfWindow(HWND window) {
  const LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(
      SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(length + 1), reinterpret_cast<LPARAM>(text.data()))));
  return Utf8FromNative(text);
}

}  // namespace kvfs::test
