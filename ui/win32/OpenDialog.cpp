/*
 * Shows the system's box for choosing an existing file and keeps the choice for the next call.
 * Execute turns the stored filter into the system's form, disables the thread's other windows
 * while the box is open, and places the box through a hook. The file name and filter index change
 * only when the user confirms.
 */
#include "ui/win32/OpenDialog.h"

#include <commdlg.h>

#include <vector>

namespace kvfs::win32 {

namespace {

// Centred horizontally on the monitor of the active window, at one third of
// the free height.
void CenterDialog(HWND dialog) {
  RECT rect;
  GetWindowRect(dialog, &rect);
  HWND active = GetActiveWindow();
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(active ? active : dialog, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& area = monitor.rcMonitor;
  // On a monitor of 1920 by 1080 at 0, 0, a box of 600 by 480 gets left = 1320 / 2 = 660 and top =
  // 600 / 3 = 200.
  const int left = area.left + ((area.right - area.left) - (rect.right - rect.left)) / 2;
  const int top = area.top + ((area.bottom - area.top) - (rect.bottom - rect.top)) / 3;
  SetWindowPos(dialog, nullptr, left, top, 0, 0, SWP_NOACTIVATE | SWP_NOSIZE | SWP_NOZORDER);
}

UINT_PTR CALLBACK DialogHook(HWND child, UINT message, WPARAM, LPARAM lParam) {
  if (message == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lParam)->code == CDN_INITDONE) {
    // An Explorer-style box gives the hook a child window; the box to be moved is its parent.
    CenterDialog(GetParent(child));
  }
  return 0;
}

// Disables the thread's windows for as long as the object lives. Windows already disabled are not
// collected, so the destructor does not enable them by mistake.
struct DisabledWindows {
  std::vector<HWND> windows;
  static BOOL CALLBACK Collect(HWND window, LPARAM self) {
    if (IsWindowVisible(window) && IsWindowEnabled(window)) {
      reinterpret_cast<DisabledWindows*>(self)->windows.push_back(window);
    }
    return TRUE;
  }
  DisabledWindows() {
    EnumThreadWindows(GetCurrentThreadId(), Collect, reinterpret_cast<LPARAM>(this));
    for (HWND window : windows) EnableWindow(window, FALSE);
  }
  ~DisabledWindows() {
    for (HWND window : windows) {
      if (IsWindow(window)) EnableWindow(window, TRUE);
    }
  }
};

}  // namespace

bool TOpenDialog::Execute(HWND owner) {
  // "a|b|c|d" becomes "a\0b\0c\0d\0\0".
  std::wstring filter = filter_;
  for (wchar_t& c : filter) {
    if (c == L'|') c = L'\0';
  }
  filter.append(2, L'\0');

  std::vector<wchar_t> file(32768, L'\0');
  // The copy adds no terminator; stopping one short of the zeroed buffer's size leaves one in
  // place.
  fileName_.copy(file.data(), file.size() - 1);

  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = static_cast<DWORD>(filterIndex_);
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_ENABLESIZING | OFN_EXPLORER |
                 OFN_ENABLEHOOK;
  dialog.lpfnHook = DialogHook;

  BOOL confirmed;
  {
    // The inner block ends before SetActiveWindow, so the owner is enabled again by the time it is
    // activated.
    DisabledWindows disabled;
    confirmed = GetOpenFileNameW(&dialog);
  }
  if (owner && IsWindow(owner)) SetActiveWindow(owner);
  if (!confirmed) return false;
  fileName_ = file.data();
  filterIndex_ = static_cast<int>(dialog.nFilterIndex);
  return true;
}

}  // namespace kvfs::win32
