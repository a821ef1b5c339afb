// The long-lived helper of scripts/smoke-32bit.sh. Under emulation every
// start of a Windows program costs a minute, so the script starts this one
// once, beside the program, and asks it about the program's windows: one
// command a line on stdin, the answer on stdout, ending with a line ".".
//
//   rect WHAT   "x y width height" of a visible window on the screen, or
//               nothing when it is not there
//   text WHAT   the window's text (a message box: its message); UTF-8
//   quit
//
// WHAT: main, unpack, about-button, log, about, about-ok, dialog (the
// file-open dialog), box (a message box of the program), box-ok.
//
// Usage: smoke_probe DESKTOP, the desktop the program runs in: "Default", or
// the name of a virtual desktop of Wine (the program may start after this
// helper).
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <iostream>
#include <string>

#include "tests/ui/ProbeSupport.h"

namespace {

using kvfs::test::kMessageBoxTextId;
using kvfs::test::kProgramTitle;
using kvfs::test::TextOfWindow;

HWND Visible(HWND window) { return window && IsWindowVisible(window) ? window : nullptr; }

// A dialog of class #32770: the program's message boxes carry its title; the
// file-open dialog carries the system's.
HWND FindDialog(bool message_box) {
  for (HWND dialog = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); dialog;
       dialog = FindWindowExW(nullptr, dialog, L"#32770", nullptr)) {
    wchar_t caption[64] = L"";
    GetWindowTextW(dialog, caption, 64);
    if (IsWindowVisible(dialog) && (std::wstring(caption) == kProgramTitle) == message_box) return dialog;
  }
  return nullptr;
}

HWND Find(const std::string& what) {
  HWND main = Visible(FindWindowW(L"TfrmMain", nullptr));
  HWND about = Visible(FindWindowW(L"TfrmAbout", nullptr));
  if (what == "main") return main;
  if (what == "unpack") return main ? FindWindowExW(main, nullptr, L"Button", L"Распаковать") : nullptr;
  if (what == "about-button") return main ? FindWindowExW(main, nullptr, L"Button", L"О программе") : nullptr;
  if (what == "log") return main ? FindWindowExW(main, nullptr, L"Edit", nullptr) : nullptr;
  if (what == "about") return about;
  if (what == "about-ok") return about ? FindWindowExW(about, nullptr, L"Button", L"OK") : nullptr;
  if (what == "dialog") return FindDialog(false);
  if (what == "box") return FindDialog(true);
  if (what == "box-ok") return GetDlgItem(FindDialog(true), IDOK);
  return nullptr;
}

// A message box's text is its message, without line-ending CRs.
std::string Text(HWND window) {
  if (HWND message = GetDlgItem(window, kMessageBoxTextId)) window = message;
  std::string text = TextOfWindow(window);
  std::erase(text, '\r');
  return text;
}

// The windows of another desktop are seen from a thread on that desktop; the
// desktop exists only once the program has started.
bool OnDesktop(const wchar_t* name) {
  static HDESK desktop = nullptr;
  if (!desktop) {
    desktop = OpenDesktopW(name, 0, FALSE, GENERIC_ALL);
    if (desktop && !SetThreadDesktop(desktop)) {
      CloseDesktop(desktop);
      desktop = nullptr;
    }
  }
  return desktop != nullptr;
}

}  // namespace

int wmain(int count, wchar_t** arguments) {
  if (count != 2) {
    std::cerr << "usage: smoke_probe DESKTOP\n";
    return 2;
  }
  _setmode(_fileno(stdout), _O_BINARY);
  std::string line;
  while (std::getline(std::cin, line) && line != "quit") {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string what = space == std::string::npos ? "" : line.substr(space + 1);
    HWND window = OnDesktop(arguments[1]) ? Find(what) : nullptr;
    if (window && command == "rect") {
      RECT rect;
      GetWindowRect(window, &rect);
      std::cout << rect.left << ' ' << rect.top << ' ' << rect.right - rect.left << ' ' << rect.bottom - rect.top
                << '\n';
    } else if (window && command == "text") {
      std::cout << Text(window) << '\n';
    }
    std::cout << ".\n" << std::flush;
  }
  return 0;
}
