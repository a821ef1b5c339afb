#pragma once

#include <windows.h>

#include <exception>
#include <functional>
#include <string>

namespace kvfs::win32 {

class TForm;

// The application: its title, the message loop, the processing of pending
// messages, and the error box in which failures of commands end.
class TApplication {
 public:
  // Common controls and the program icon; call once before any window.
  void Initialize();
  const std::wstring& Title() const { return title_; }
  void SetTitle(const std::wstring& title) { title_ = title; }
  HICON Icon() const { return icon_; }

  TForm* MainForm() const { return mainForm_; }
  void SetMainForm(TForm* form) { mainForm_ = form; }

  // Runs the message loop until Terminate (the main window's closing).
  void Run();
  // Handles every message waiting now and returns.
  void ProcessMessages();
  // Ends the loop; a command that is running goes on to its end first.
  void Terminate();
  bool Terminated() const { return terminated_; }

  // Runs one event handler. A failure that leaves it is shown in the error
  // box and goes no further: the message loop goes on.
  void Dispatch(const std::function<void()>& handler);
  // The error box: `text` (UTF-8) under the error box rule, stop icon, the
  // title as caption, modal for the whole program.
  void ShowException(const std::string& text);
  // The message box of the run: the text unchanged, no icon, one OK button.
  void ShowMessage(const std::wstring& text);

 private:
  // The form's own keys (Tab, arrows, Enter, Escape), then the window procedure.
  void HandleMessage(MSG& msg);
  // The owner of the program's boxes: the main window while there is one.
  HWND BoxOwner() const;

  std::wstring title_;
  HICON icon_ = nullptr;
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
};

extern TApplication Application;

}  // namespace kvfs::win32
