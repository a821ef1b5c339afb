#include <windows.h>

#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

namespace kvfs::test {

namespace {

HANDLE InheritableFile(const std::wstring& path, DWORD access, DWORD disposition) {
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

}  // namespace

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
  HANDLE err = options.errIntoOut ? out : InheritableFile(errPath, GENERIC_WRITE, CREATE_ALWAYS);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  ProcessResult result;
  if (CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                     &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.exitCode = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(in);
  CloseHandle(out);
  if (!options.errIntoOut) {
    CloseHandle(err);
    result.err = ReadBytes(errPath);
  }
  result.out = ReadBytes(outPath);
  return result;
}

}  // namespace kvfs::test
