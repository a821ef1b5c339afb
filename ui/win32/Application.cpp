#include "ui/win32/Application.h"

#include <commctrl.h>


#include "io/Error.h"
#include "ui/win32/Desktop.h"
#include "ui/win32/Form.h"
#include "ui/win32/Text.h"

namespace kvfs::win32 {

TApplication Application;

void TApplication::Initialize() {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  // The program icon is resource 1 of the executable.
  icon_ = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0));
  if (!icon_) icon_ = LoadIconW(nullptr, IDI_APPLICATION);
}

void TApplication::Run() {
  while (!terminated_) {
    MSG msg;
    const BOOL result = GetMessageW(&msg, nullptr, 0, 0);
    if (result == 0 || result == -1) {
      terminated_ = true;
      break;
    }
    HandleMessage(msg);
  }
}

void TApplication::ProcessMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // The main window was closed: the loop ends once the command that
      // processes these messages has returned.
      terminated_ = true;
      continue;
    }
    HandleMessage(msg);
  }
}

void TApplication::Terminate() { PostQuitMessage(0); }

void TApplication::HandleMessage(MSG& msg) {
  // Keys of our own forms go through their navigation first; the system's
  // dialog manager is not used, since it selects the whole log on Tab and
  // lets the log close the window on Escape.
  if (msg.message == WM_KEYDOWN) {
    if (TForm* form = TForm::OfWindow(msg.hwnd); form && form->HandleKey(msg)) return;
  }
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

void TApplication::Dispatch(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& failure) {
    ShowException(Error::TextOf(failure));
  }
}

void TApplication::ShowException(const std::string& text) {
  CurrentDesktop().MessageBox(BoxOwner(), Wide(ErrorBoxText(text)), title_, MB_OK | MB_ICONSTOP | MB_TASKMODAL);
}

void TApplication::ShowMessage(const std::wstring& text) {
  CurrentDesktop().MessageBox(BoxOwner(), text, title_, MB_OK | MB_TASKMODAL);
}

HWND TApplication::BoxOwner() const {
  // Without an owner a closed box leaves no window of the program active,
  // and the keyboard reaches none of its controls.
  HWND main = mainForm_ ? mainForm_->Handle() : nullptr;
  return main && IsWindow(main) ? main : nullptr;
}

}  // namespace kvfs::win32
