// Presses Ctrl+C or Ctrl+Break in another process's console, as a user at
// that console would: every process attached to it gets the event.
//
//   console_control PROCESS c|break
//
// Attaches itself to the console of PROCESS (an id) and ignores the event
// there itself. Exits 0 once the event is sent, 1 when it cannot be.
#include <windows.h>

#include <cwchar>

namespace {

BOOL WINAPI Ignore(DWORD) { return TRUE; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const DWORD process = static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10));
  const DWORD event = std::wcscmp(argv[2], L"break") == 0 ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
  FreeConsole();
  if (!AttachConsole(process)) return 1;
  SetConsoleCtrlHandler(Ignore, TRUE);
  return GenerateConsoleCtrlEvent(event, 0) ? 0 : 1;
}
