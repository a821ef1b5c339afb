#pragma once

#include <windows.h>

#include <string>

namespace kvfs::win32 {

// How a taskbar button shows progress: none, a normal bar, a bar in the
// error colour.
enum class TaskbarState { NoProgress, Normal, Error };

// The calls through which the program reaches beyond its own windows: a
// message box, which waits for the user, the shell's "open", which starts
// another program, and the progress on the taskbar button. Tests put a
// recording Desktop in place so that no test waits on a box, opens a mail
// program or depends on a taskbar.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // MessageBoxW with these arguments; returns the button pressed.
  virtual int MessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type);
  // ShellExecuteW(owner, no verb, file, no parameters, no folder, show).
  virtual void ShellOpen(HWND owner, const std::wstring& file, int show);
  // The taskbar made `window`'s button (its "TaskbarButtonCreated"
  // message): the progress calls below work on it from now on. False where
  // the system has no progress on taskbar buttons (ITaskbarList3).
  virtual bool TaskbarButtonCreated(HWND window);
  // ITaskbarList3::SetProgressState and SetProgressValue.
  virtual void SetTaskbarState(HWND window, TaskbarState state);
  virtual void SetTaskbarValue(HWND window, int completed, int total);
};

// The Desktop in use; the system's own unless replaced.
Desktop& CurrentDesktop();
// Puts `desktop` in place (nullptr: the system's own again); returns the previous one.
Desktop* ReplaceDesktop(Desktop* desktop);

}  // namespace kvfs::win32
