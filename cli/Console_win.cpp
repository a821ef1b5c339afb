#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "cli/Console.h"
#include "io/NativePath.h"

namespace kvfs::console {

namespace {

bool IsConsole(HANDLE handle) {
  DWORD mode;
  return GetConsoleMode(handle, &mode) != 0;
}

void Write(FILE* stream, DWORD handleId, const std::string& text) {
  HANDLE handle = GetStdHandle(handleId);
  if (IsConsole(handle)) {
    std::fflush(stream);
    std::wstring wide = NativeFromUtf8(text);
    DWORD written;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  } else {
    std::fwrite(text.data(), 1, text.size(), stream);
  }
}

}  // namespace

void Initialise() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

void Out(const std::string& text) { Write(stdout, STD_OUTPUT_HANDLE, text); }

void Err(const std::string& text) {
  std::fflush(stdout);
  Write(stderr, STD_ERROR_HANDLE, text);
  std::fflush(stderr);
}

void Flush() { std::fflush(stdout); }

bool ErrIsTerminal() { return IsConsole(GetStdHandle(STD_ERROR_HANDLE)); }

bool OutIsTerminal() { return IsConsole(GetStdHandle(STD_OUTPUT_HANDLE)); }

}  // namespace kvfs::console
