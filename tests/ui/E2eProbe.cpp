// A helper of scripts/e2e-windows.sh, run under Wine beside the program:
// it writes the test archive and reports the program's windows, so the
// script knows where to click and what to photograph.
//
//   e2e_probe archive PATH     writes the test archive at PATH
//   e2e_probe DESKTOP rect WHAT
//                              prints "x y width height" of a window on the
//                              screen; WHAT: main, unpack, about-button,
//                              about, about-ok, dialog
//   e2e_probe DESKTOP log      prints the text of the main window's log
//   e2e_probe DESKTOP focus    prints the field that has the keyboard focus
//                              in the program: btnUnpack, Memo1, btnAbout,
//                              chbRewrite, OKButton, or "none"
//   e2e_probe DESKTOP box      prints the message of the program's message
//                              box (the error box)
//   e2e_probe DESKTOP close    closes the main window
//
// DESKTOP is the name of Wine's virtual desktop the program runs in. The
// exit status is 0 when the window was found.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "tests/support/ArchiveBuilder.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/ProbeSupport.h"

namespace {

using kvfs::test::ArchiveBuilder;
using kvfs::test::Name;

using kvfs::test::kMessageBoxTextId;
using kvfs::test::kProgramTitle;
using kvfs::test::TextOfWindow;

// The program's message boxes are dialogs of class #32770 with its title.
HWND FindMessageBox() {
  HWND box = FindWindowW(L"#32770", kProgramTitle);
  return box && IsWindowVisible(box) ? box : nullptr;
}

HWND Find(const std::wstring& what) {
  HWND main = FindWindowW(L"TfrmMain", nullptr);
  if (what == L"main") return main;
  if (what == L"unpack") return main ? FindWindowExW(main, nullptr, L"Button", L"Распаковать") : nullptr;
  if (what == L"about-button") return main ? FindWindowExW(main, nullptr, L"Button", L"О программе") : nullptr;
  if (what == L"about") {
    HWND about = FindWindowW(L"TfrmAbout", nullptr);
    return about && IsWindowVisible(about) ? about : nullptr;
  }
  if (what == L"about-ok") {
    HWND about = FindWindowW(L"TfrmAbout", nullptr);
    return about && IsWindowVisible(about) ? FindWindowExW(about, nullptr, L"Button", L"OK") : nullptr;
  }
  if (what == L"dialog") {
    HWND dialog = FindWindowW(L"#32770", nullptr);
    return dialog && IsWindowVisible(dialog) ? dialog : nullptr;
  }
  return nullptr;
}

// The focused control of the program, named as its field. GetFocus only
// answers for the caller's own thread; the GUI thread information of the
// main window's thread tells it for another process.
std::string FocusedField() {
  HWND main = Find(L"main");
  if (!main) return "none";
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info) || !info.hwndFocus) return "none";
  wchar_t className[64] = {};
  GetClassNameW(info.hwndFocus, className, 64);
  wchar_t text[128] = {};
  SendMessageW(info.hwndFocus, WM_GETTEXT, 128, reinterpret_cast<LPARAM>(text));
  const std::wstring kind = className;
  const std::wstring caption = text;
  if (kind == L"Edit") return "Memo1";
  if (caption == L"Распаковать") return "btnUnpack";
  if (caption == L"О программе") return "btnAbout";
  if (caption == L"Не перезаписывать имеющиеся файлы") return "chbRewrite";
  if (caption == L"OK") return "OKButton";
  return "other";
}

}  // namespace

int wmain(int count, wchar_t** arguments) {
  _setmode(_fileno(stdout), _O_BINARY);
  if (count == 3 && arguments[1] == std::wstring(L"archive")) {
    // Two files and a Cyrillic one in the first block, one chained block.
    const std::string bytes = ArchiveBuilder()
                                  .First({{"readme.txt", "Кестрав\r\n"},
                                          {Name("текстура.dds"), std::string(3000, 'T')},
                                          {"empty.bin", ""}})
                                  .Chained("sounds", {{"wind.wav", "RIFF...."}, {"rain.wav", "RIFF..."}})
                                  .Build();
    kvfs::test::WriteBytes(kvfs::test::PathOf(arguments[2]), bytes);
    return 0;
  }
  if (count < 3) return 2;
  // The windows of another desktop are found from a thread on that desktop.
  HDESK desktop = OpenDesktopW(arguments[1], 0, FALSE, GENERIC_ALL);
  if (!desktop || !SetThreadDesktop(desktop)) return 3;
  const std::wstring command = arguments[2];
  std::ostream& result = std::cout;
  if (command == L"rect" && count == 4) {
    HWND window = Find(arguments[3]);
    if (!window) return 1;
    RECT rect;
    GetWindowRect(window, &rect);
    result << rect.left << ' ' << rect.top << ' ' << rect.right - rect.left << ' ' << rect.bottom - rect.top << '\n';
    return 0;
  }
  if (command == L"log") {
    HWND main = Find(L"main");
    HWND memo = main ? FindWindowExW(main, nullptr, L"Edit", nullptr) : nullptr;
    if (!memo) return 1;
    result << TextOfWindow(memo);
    return 0;
  }
  if (command == L"box") {
    HWND box = FindMessageBox();
    HWND message = box ? GetDlgItem(box, kMessageBoxTextId) : nullptr;
    if (!message) return 1;
    result << TextOfWindow(message) << '\n';
    return 0;
  }
  if (command == L"focus") {
    result << FocusedField() << '\n';
    return 0;
  }
  if (command == L"close") {
    HWND main = Find(L"main");
    if (!main) return 1;
    PostMessageW(main, WM_CLOSE, 0, 0);
    return 0;
  }
  return 2;
}
