#include "ui/win32/Desktop.h"

#include <shellapi.h>

namespace kvfs::win32 {

int Desktop::MessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
  // <windows.h> makes this member MessageBoxW: the system's function is
  // named from the global scope, or the call would come back here.
  return ::MessageBoxW(owner, text.c_str(), caption.c_str(), type);
}

void Desktop::ShellOpen(HWND owner, const std::wstring& file, int show) {
  // The result is not examined: whether a mail program takes the link is the shell's matter.
  ShellExecuteW(owner, nullptr, file.c_str(), nullptr, nullptr, show);
}

namespace {
Desktop systemDesktop;
Desktop* current = &systemDesktop;
}  // namespace

Desktop& CurrentDesktop() { return *current; }

Desktop* ReplaceDesktop(Desktop* desktop) {
  Desktop* previous = current;
  current = desktop ? desktop : &systemDesktop;
  return previous;
}

}  // namespace kvfs::win32
