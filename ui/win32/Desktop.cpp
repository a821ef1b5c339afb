#include "ui/win32/Desktop.h"

#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

namespace kvfs::win32 {

namespace {
// The taskbar's list object, made at the first button the taskbar reports
// and kept for the life of the program; nullptr where the system has none
// (before Windows 7 the object lacks ITaskbarList3).
ITaskbarList3* taskbarList = nullptr;
bool taskbarListTried = false;
}  // namespace

int Desktop::MessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
  // <windows.h> makes this member MessageBoxW: the system's function is
  // named from the global scope, or the call would come back here.
  return ::MessageBoxW(owner, text.c_str(), caption.c_str(), type);
}

void Desktop::ShellOpen(HWND owner, const std::wstring& file, int show) {
  // The result is not examined: whether a mail program takes the link is the shell's matter.
  ShellExecuteW(owner, nullptr, file.c_str(), nullptr, nullptr, show);
}

bool Desktop::TaskbarButtonCreated(HWND) {
  if (!taskbarListTried) {
    taskbarListTried = true;
    // Called on the window thread, the program's only one, which COM then
    // serves for its life. A thread that COM already serves keeps its
    // mode; whether the object can be made is CoCreateInstance's answer.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ITaskbarList3* list = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                   reinterpret_cast<void**>(&list)))) {
      if (SUCCEEDED(list->HrInit())) {
        taskbarList = list;
      } else {
        list->Release();
      }
    }
  }
  return taskbarList != nullptr;
}

void Desktop::SetTaskbarState(HWND window, TaskbarState state) {
  if (!taskbarList) return;
  TBPFLAG flag = TBPF_NOPROGRESS;
  if (state == TaskbarState::Normal) flag = TBPF_NORMAL;
  if (state == TaskbarState::Error) flag = TBPF_ERROR;
  taskbarList->SetProgressState(window, flag);
}

void Desktop::SetTaskbarValue(HWND window, int completed, int total) {
  if (!taskbarList) return;
  taskbarList->SetProgressValue(window, static_cast<ULONGLONG>(completed), static_cast<ULONGLONG>(total));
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
