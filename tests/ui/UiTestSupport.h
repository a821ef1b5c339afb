#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ui/about.h"
#include "ui/main.h"
#include "ui/win32/Desktop.h"

namespace kvfs::test {

// Takes the message boxes, shell calls and taskbar progress of the windows
// instead of the system.
class RecordingDesktop : public win32::Desktop {
 public:
  struct Box {
    HWND owner;
    std::wstring text;
    std::wstring caption;
    UINT type;
    std::string taskbarState;  // the taskbar button's state while the box was shown
  };
  struct Open {
    HWND owner;
    std::wstring file;
    int show;
  };
  // "button" (the taskbar made it), a state ("none", "normal", "error") or
  // a value ("2/3").
  struct TaskbarCall {
    HWND window;
    std::string call;
  };
  int MessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) override {
    boxes.push_back({owner, text, caption, type, taskbarState});
    if (onMessageBox) onMessageBox();
    return IDOK;
  }
  void ShellOpen(HWND owner, const std::wstring& file, int show) override { opens.push_back({owner, file, show}); }
  bool TaskbarButtonCreated(HWND window) override {
    taskbar.push_back({window, "button"});
    taskbarState = "none";
    return taskbarAvailable;
  }
  void SetTaskbarState(HWND window, win32::TaskbarState state) override {
    taskbarState = state == win32::TaskbarState::Normal  ? "normal"
                   : state == win32::TaskbarState::Error ? "error"
                                                         : "none";
    taskbar.push_back({window, taskbarState});
  }
  void SetTaskbarValue(HWND window, int completed, int total) override {
    taskbar.push_back({window, std::to_string(completed) + "/" + std::to_string(total)});
  }

  std::vector<Box> boxes;
  std::vector<Open> opens;
  std::function<void()> onMessageBox;
  std::vector<TaskbarCall> taskbar;
  std::string taskbarState = "none";
  // False: a system without progress on taskbar buttons.
  bool taskbarAvailable = true;
};

// The program's two windows as start-up makes them, the main one shown, and
// the recording desktop in place. Every test gets fresh windows.
class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Called once both windows are made, before the main one is first shown.
  virtual void WindowsMade() {}
  // The main window's log, line by line, in UTF-8.
  std::vector<std::string> LogLines() const;

  std::unique_ptr<TfrmMain> main;
  std::unique_ptr<TfrmAbout> about;
  RecordingDesktop desktop;
};

// Handles every message waiting for this thread.
void Pump();
std::wstring ClassName(HWND window);
LONG_PTR Style(HWND window);
// The position and size of a child window in its parent's client area.
win32::TBounds ChildBounds(HWND child);
// The direct children of a window in their order of Tab (z-order).
std::vector<HWND> Children(HWND parent);

// Answers the file-open dialog that the main thread is about to show, from
// a helper thread: `answer` gets the dialog's handle and posts its answer.
class DialogDriver {
 public:
  explicit DialogDriver(std::function<void(HWND)> answer);
  ~DialogDriver();
  // Waits for the helper to end; false when no dialog came.
  bool Finish();

 private:
  std::thread thread_;
  bool found_ = false;
  bool finished_ = false;
};

// Polls `ready` until it holds, for up to a minute: under Wine on a loaded
// machine a window may take seconds to come or go. False when it never held.
bool WaitUntil(const std::function<bool()>& ready);

// A dialog window ("#32770") of the thread other than `except`, waiting for
// it as WaitUntil does; nullptr when none came.
HWND WaitForDialog(DWORD thread, HWND except = nullptr);
// Types a name into the file dialog and presses its OK button.
void ConfirmName(HWND dialog, const std::wstring& name);
void Cancel(HWND dialog);
// The file name field of the dialog.
HWND NameField(HWND dialog);

}  // namespace kvfs::test
