// Start-up of the Windows program: the application's title, the main
// window and the hidden About window, the archives named on the command
// line (Open with, Send To, a file dropped on the program's icon), and the
// message loop.
#include <windows.h>

#include <shellapi.h>

#include <vector>

#include "app/Version.h"
#include "ui/about.h"
#include "ui/main.h"
#include "ui/win32/Application.h"

using kvfs::win32::Application;

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int showCommand) {
  Application.Initialize();
  Application.SetTitle(L"" KVFS_PRODUCT_NAME);
  kvfs::TfrmMain mainForm;
  kvfs::frmMain = &mainForm;
  Application.SetMainForm(&mainForm);
  kvfs::TfrmAbout aboutForm(mainForm.Handle());
  kvfs::frmAbout = &aboutForm;

  // Maximised or minimised when the program was started so; otherwise as designed.
  int show = SW_SHOWNORMAL;
  if (showCommand == SW_SHOWMAXIMIZED) show = SW_SHOWMAXIMIZED;
  if (showCommand == SW_SHOWMINNOACTIVE) show = SW_SHOWMINNOACTIVE;
  ShowWindow(mainForm.Handle(), show);
  UpdateWindow(mainForm.Handle());

  int count = 0;
  if (wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count)) {
    const std::vector<std::wstring> archives(arguments + 1, arguments + count);
    LocalFree(arguments);
    if (!archives.empty()) mainForm.OpenArchives(archives);
  }

  Application.Run();
  kvfs::frmAbout = nullptr;
  kvfs::frmMain = nullptr;
  return 0;
}
