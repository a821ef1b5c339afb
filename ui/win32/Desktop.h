#pragma once

#include <windows.h>

#include <string>

namespace kvfs::win32 {

// The two calls through which the program reaches beyond its own windows: a
// message box, which waits for the user, and the shell's "open", which
// starts another program. Tests put a recording Desktop in place so that no
// test waits on a box or opens a mail program.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // MessageBoxW with these arguments; returns the button pressed.
  virtual int MessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type);
  // ShellExecuteW(owner, no verb, file, no parameters, no folder, show).
  virtual void ShellOpen(HWND owner, const std::wstring& file, int show);
};

// The Desktop in use; the system's own unless replaced.
Desktop& CurrentDesktop();
// Puts `desktop` in place (nullptr: the system's own again); returns the previous one.
Desktop* ReplaceDesktop(Desktop* desktop);

}  // namespace kvfs::win32
