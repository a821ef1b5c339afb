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

// The code page that cmd, PowerShell and `type` decode a console program's
// redirected output with.
UINT RedirectedCodePage() {
  const UINT console = GetConsoleOutputCP();
  return console != 0 ? console : GetOEMCP();
}

// UTF-8 text as Windows' console programs write it when redirected: in the
// console's code page, lines ending in CR LF.
std::string AsRedirectedText(const std::string& text) {
  std::string crlf;
  crlf.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const UINT codePage = RedirectedCodePage();
  if (codePage == CP_UTF8) return crlf;
  const std::wstring wide = NativeFromUtf8(crlf);
  if (wide.empty()) return {};
  // Without best fit, a character the code page lacks is "?", never a
  // look-alike that names another file.
  const int size = static_cast<int>(wide.size());
  DWORD flags = WC_NO_BEST_FIT_CHARS;
  int length = WideCharToMultiByte(codePage, flags, wide.data(), size, nullptr, 0, "?", nullptr);
  if (length == 0) {  // code pages such as UTF-7 take no flags and no default character
    flags = 0;
    length = WideCharToMultiByte(codePage, flags, wide.data(), size, nullptr, 0, nullptr, nullptr);
  }
  if (length == 0) return crlf;
  std::string bytes(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(codePage, flags, wide.data(), size, bytes.data(), length, flags != 0 ? "?" : nullptr,
                      nullptr);
  return bytes;
}

enum class Kind { Text, Data };

void Write(FILE* stream, DWORD handleId, const std::string& text, Kind kind) {
  HANDLE handle = GetStdHandle(handleId);
  if (IsConsole(handle)) {
    std::fflush(stream);
    std::wstring wide = NativeFromUtf8(text);
    DWORD written;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  } else if (kind == Kind::Text) {
    const std::string bytes = AsRedirectedText(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
  } else {
    std::fwrite(text.data(), 1, text.size(), stream);
  }
}

}  // namespace

void Initialise() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

void Out(const std::string& text) { Write(stdout, STD_OUTPUT_HANDLE, text, Kind::Text); }

void OutData(const std::string& text) { Write(stdout, STD_OUTPUT_HANDLE, text, Kind::Data); }

void Err(const std::string& text) {
  std::fflush(stdout);
  Write(stderr, STD_ERROR_HANDLE, text, Kind::Text);
  std::fflush(stderr);
}

void Flush() { std::fflush(stdout); }

bool ErrIsTerminal() { return IsConsole(GetStdHandle(STD_ERROR_HANDLE)); }

bool OutIsTerminal() { return IsConsole(GetStdHandle(STD_OUTPUT_HANDLE)); }

}  // namespace kvfs::console
