// Holds a file open as another program does: an antivirus for a moment
// after the file was written, the game for as long as it runs. Reading and
// writing are shared, deletion is not, so meanwhile the file can be neither
// renamed over nor removed.
//
//   file_holder FILE MARKER MILLISECONDS
//
// Creates MARKER once FILE is held, then lets go after MILLISECONDS, or
// never (until it is ended) when that is negative. Exits 1 when FILE cannot
// be opened.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  HANDLE marker = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(marker);
  const long milliseconds = std::wcstol(argv[3], nullptr, 10);
  Sleep(milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds));
  CloseHandle(file);
  return 0;
}
