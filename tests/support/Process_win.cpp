/*
 * Starts kvfs.exe and two helper programs from the test program's own folder and collects what
 * they do. RunKvfsProcess turns the arguments into one quoted command line, gives the child NUL as
 * input and files in a TempFolder as output, waits for its end and only then reads the files back,
 * as raw bytes or as UTF-8 with bare line feeds. PressControlKeyIn waits for its helper and judges
 * it by the exit code, while FileHolder keeps its helper's process handle until the destructor
 * ends it.
 */
#include <windows.h>

#include <string>

#include "io/NativePath.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

namespace kvfs::test {

namespace {

HANDLE InheritableFile(const std::wstring& path, DWORD access, DWORD disposition) {
  // The TRUE makes the handle inheritable; without it the child could not use the handle it is
  // given in STARTUPINFOW.
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &security, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::wstring Quoted(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

// Under Wine the child's console host may hold its standard handles a moment
// after the child ended: waits (up to 5 s) until nothing else holds the
// file, so that the capture folder can be removed.
void WaitUntilReleased(const std::wstring& path) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    // Share mode 0 makes the open fail as long as any other handle to the file is open, this
    // process's own included. When the attempts run out the function just returns.
    HANDLE alone = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (alone != INVALID_HANDLE_VALUE) {
      CloseHandle(alone);
      return;
    }
    Sleep(10);
  }
}

// Text in `codePage` with CR LF line ends, as UTF-8 with bare line feeds.
std::string ReadAsAShellDoes(const std::string& bytes, unsigned codePage) {
  // MultiByteToWideChar fails for a length of 0, so empty output must not reach it.
  if (bytes.empty()) return bytes;
  const int size = static_cast<int>(bytes.size());
  // The call without a buffer only returns the length needed; the second one fills the string.
  std::wstring wide(static_cast<size_t>(MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0)), L'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), static_cast<int>(wide.size()));
  std::string text = Utf8FromNative(wide);
  std::string lines;
  for (size_t at = 0; at < text.size(); ++at) {
    // Only a CR directly before an LF is dropped: "a\r\r\n" gives "a\r\n", and a lone CR stays.
    if (!(text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) lines += text[at];
  }
  return lines;
}

}  // namespace

// Tries up to three times, 200 ms apart, and leaves the last failed attempt's system error in
// `error`; on success at the first attempt `error` is untouched. `commandLine` is taken by value
// because CreateProcessW may write into its buffer. An empty `program` lets the system find the
// program from the command line's first word.
bool StartProcess(const std::wstring& program, std::wstring commandLine, bool inheritHandles, DWORD flags,
                  STARTUPINFOW& startup, PROCESS_INFORMATION& process, DWORD& error) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) Sleep(200);
    if (CreateProcessW(program.empty() ? nullptr : program.c_str(), commandLine.data(), nullptr, nullptr,
                       inheritHandles, flags, nullptr, nullptr, &startup, &process)) {
      return true;
    }
    error = GetLastError();
  }
  return false;
}

std::filesystem::path ProgramFolder() {
  wchar_t self[MAX_PATH];
  return std::filesystem::path(std::wstring(self, GetModuleFileNameW(nullptr, self, MAX_PATH))).parent_path();
}

// The environment settings are for the POSIX systems' fault shim only.
ProcessResult RunKvfsProcess(const std::vector<std::string>& arguments, const ProcessOptions& options) {
  std::wstring program = ProgramFolder() / "kvfs.exe";

  std::wstring command = Quoted(program);
  for (const std::string& argument : arguments) command += L" " + Quoted(NativeFromUtf8(argument));

  TempFolder capture;
  std::wstring outPath = capture.Path() / "out", errPath = capture.Path() / "err";
  HANDLE in = InheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = InheritableFile(outPath, GENERIC_WRITE, CREATE_ALWAYS);
  // With errIntoOut both streams use one handle and so one file position, which keeps their texts
  // in the order written.
  HANDLE err = options.errIntoOut ? out : InheritableFile(errPath, GENERIC_WRITE, CREATE_ALWAYS);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  ProcessResult result;
  DWORD startFailure = 0;
  // kvfs's console is switched first, as a player does with chcp.
  const bool throughCmd = options.consoleCodePage != 0;
  if (throughCmd) {
    // With /s cmd strips just the first and the last quote of what follows /c, so the quotes
    // around the program and its arguments survive. The exit code is that of the last command,
    // kvfs.
    command = L"cmd.exe /d /s /c \"chcp " + std::to_wstring(options.consoleCodePage) + L" >nul & " + command + L"\"";
  }
  const bool started =
      StartProcess(throughCmd ? std::wstring() : program, command, true,
                   options.withoutConsole ? DETACHED_PROCESS : CREATE_NO_WINDOW, startup, process, startFailure);
  if (started) {
    // Runs while the child may still be working, before the wait. With a console code page set,
    // the id is that of cmd.exe, not of kvfs.
    if (options.whileRunning) options.whileRunning(process.dwProcessId);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.exitCode = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  // This process's handles must be closed before the files are read, or WaitUntilReleased would
  // wait its full time for them.
  CloseHandle(in);
  CloseHandle(out);
  const unsigned codePage = options.consoleCodePage != 0 ? options.consoleCodePage : GetOEMCP();
  auto read = [&](const std::wstring& path) {
    WaitUntilReleased(path);
    const std::string bytes = ReadBytes(path);
    return options.asWritten ? bytes : ReadAsAShellDoes(bytes, codePage);
  };
  // With errIntoOut `err` is the handle already closed as `out`, so it must not be closed again.
  if (!options.errIntoOut) {
    CloseHandle(err);
    result.err = read(errPath);
  }
  if (!started) result.err += "kvfs.exe did not start: system error " + std::to_string(startFailure) + "\n";
  result.out = read(outPath);
  return result;
}

bool PressControlKeyIn(unsigned long process, bool breakKey) {
  std::wstring program = ProgramFolder() / "console_control.exe";
  std::wstring command = Quoted(program) + L" " + std::to_wstring(process) + (breakKey ? L" break" : L" c");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION helper{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &helper)) {
    return false;
  }
  CloseHandle(helper.hThread);
  WaitForSingleObject(helper.hProcess, INFINITE);
  // Starts as a failure, so that the result is true only when an exit code of 0 was really read.
  DWORD code = 1;
  GetExitCodeProcess(helper.hProcess, &code);
  CloseHandle(helper.hProcess);
  return code == 0;
}

FileHolder::FileHolder(const std::filesystem::path& file, int milliseconds) {
  const std::filesystem::path marker = markers_.Path() / "held";
  std::wstring program = ProgramFolder() / "file_holder.exe";
  std::wstring command = Quoted(program) + L" " + Quoted(file.native()) + L" " + Quoted(marker.native()) + L" " +
                         std::to_wstring(milliseconds);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &process)) {
    return;
  }
  CloseHandle(process.hThread);
  process_ = process.hProcess;
  // Until the marker shows the file held, or the holder ends without it.
  for (;;) {
    // The end is looked at before the marker: a marker made just before the holder ended is then
    // still seen. The wait also paces the loop at 5 ms.
    const bool ended = WaitForSingleObject(process_, 5) != WAIT_TIMEOUT;
    holds_ = GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (holds_ || ended) return;
  }
}

FileHolder::~FileHolder() {
  if (process_ == nullptr) return;
  // A holder still running is ended by force. Termination is asynchronous, so the wait after it
  // ensures that the process has ended before the destructor returns and `markers_` is destroyed.
  if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
  WaitForSingleObject(process_, INFINITE);
  CloseHandle(process_);
}

}  // namespace kvfs::test
