#include "ui/win32/Taskbar.h"

#include <cstdint>

namespace kvfs::win32 {

void TTaskbarProgress::Attach(HWND window, const TProgressBar& bar) {
  window_ = window;
  bar_ = &bar;
  // Started as administrator, the program gets no message from the taskbar,
  // which runs with fewer rights, unless it lets the message through. The
  // function came with Windows 7, as did the progress on taskbar buttons;
  // older systems go without both.
  using AllowMessage = BOOL(WINAPI*)(HWND, UINT, DWORD, PCHANGEFILTERSTRUCT);
  const FARPROC function = GetProcAddress(GetModuleHandleW(L"user32.dll"), "ChangeWindowMessageFilterEx");
  if (function) {
    // Through a pointer to a function without arguments, the cast that
    // GCC accepts between unrelated function types.
    const auto allow = reinterpret_cast<AllowMessage>(reinterpret_cast<void (*)()>(function));
    allow(window, ButtonCreatedMessage(), MSGFLT_ALLOW, nullptr);
  }
}

UINT TTaskbarProgress::ButtonCreatedMessage() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarButtonCreated");
  return message;
}

void TTaskbarProgress::ButtonCreated() {
  ready_ = CurrentDesktop().TaskbarButtonCreated(window_);
  shownState_ = TaskbarState::NoProgress;
  Show();
}

void TTaskbarProgress::BeginRun() {
  ++runs_;
  // The run starts its bar from 0: the button does not show the last run's end meanwhile.
  Show(runs_ == 1);
}

void TTaskbarProgress::EndRun(bool failed) {
  --runs_;
  if (!failed) Show();
}

void TTaskbarProgress::BeginBox() {
  ++boxes_;
  Show();
}

void TTaskbarProgress::EndBox() {
  --boxes_;
  Show();
}

void TTaskbarProgress::Follow() {
  if (ready_ && shownState_ == TaskbarState::Normal) ShowValue(bar_->Position(), false);
}

TaskbarState TTaskbarProgress::WantedState() const {
  if (boxes_ > 0) return TaskbarState::Error;
  return runs_ > 0 ? TaskbarState::Normal : TaskbarState::NoProgress;
}

void TTaskbarProgress::Show(bool fromZero) {
  if (!ready_) return;
  const TaskbarState wanted = WantedState();
  if (wanted == shownState_) return;
  CurrentDesktop().SetTaskbarState(window_, wanted);
  shownState_ = wanted;
  if (wanted != TaskbarState::NoProgress) ShowValue(fromZero ? 0 : bar_->Position(), true);
}

void TTaskbarProgress::ShowValue(int position, bool always) {
  // The bar's minimum is 0 and its position within the range.
  const int maximum = bar_->Max();
  const int percent = maximum > 0 ? static_cast<int>(static_cast<int64_t>(position) * 100 / maximum) : 0;
  if (!always && percent == shownPercent_) return;
  shownPercent_ = percent;
  if (shownState_ == TaskbarState::Error && position <= 0) {
    // An empty bar would not show its colour: the box that waits fills it.
    CurrentDesktop().SetTaskbarValue(window_, 1, 1);
    return;
  }
  CurrentDesktop().SetTaskbarValue(window_, position, maximum > 0 ? maximum : 1);
}

}  // namespace kvfs::win32
