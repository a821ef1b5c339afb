#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kvfs::test {

struct ProcessResult {
  int exitCode = -1;  // 128 + the signal for a process ended by one
  std::string out;
  std::string err;
  bool stopped = false;  // it stopped itself, and was ended there (ProcessOptions::signalWhenStopped)
};

struct ProcessOptions {
  // stderr goes into stdout's file, in the order written; `out` holds both.
  bool errIntoOut = false;
  // NAME=value settings over the inherited environment (POSIX systems).
  std::vector<std::string> environment;
  // Called with kvfs's process id once it has started, while it runs.
  std::function<void(unsigned long)> whileRunning = nullptr;
  // The signal that a kvfs which stops itself gets there, before it is let
  // go on (POSIX systems); 0 for SIGKILL, which no cleanup of its own sees.
  int signalWhenStopped = 0;
  // Windows: what kvfs writes to a file, read as a Windows shell reads it
  // (in the code page kvfs's console has, lines ending in CR LF) and given
  // back as UTF-8 with bare line feeds; with `asWritten`, the bytes as
  // they are (JSON, and tests of the encoding itself).
  bool asWritten = false;
  // Windows: kvfs has a console of its own, in the OEM code page, or when
  // this is not 0, in this one: cmd's chcp sets it, then starts kvfs (and
  // `whileRunning` gets cmd's process id).
  unsigned consoleCodePage = 0;
  // Windows: kvfs has no console at all (DETACHED_PROCESS), as when a
  // program without one, such as a file manager or a scheduled task, starts
  // it with its output in a file.
  bool withoutConsole = false;
};

// The folder of the running test program: the build's bin folder.
std::filesystem::path ProgramFolder();

// Runs kvfs, found beside the test program, with UTF-8 arguments and
// standard input closed; stdout and stderr are captured as bytes. A kvfs
// that stops itself (a fault shim's SIGSTOP) is ended there by a signal.
ProcessResult RunKvfsProcess(const std::vector<std::string>& arguments, const ProcessOptions& options = {});

#ifdef _WIN32
// CreateProcessW, tried again a few times: Wine's server, on a loaded
// machine, now and then fails to start a process at once, which says
// nothing of the program started. An empty `program` leaves it to the
// command line's first word. False, with the system's error code in
// `error`, when every try failed.
bool StartProcess(const std::wstring& program, std::wstring commandLine, bool inheritHandles, DWORD flags,
                  STARTUPINFOW& startup, PROCESS_INFORMATION& process, DWORD& error);

// Ctrl+C, or with `breakKey` Ctrl+Break, pressed in the console of
// `process` (console_control, beside the test program); false when it
// could not be sent.
bool PressControlKeyIn(unsigned long process, bool breakKey);

// Another program (file_holder, beside the test program) holding `file`
// open with reading and writing shared but not deletion, as an antivirus
// does for a moment and the game while it runs. The constructor returns
// once the file is held; the holder lets go after `milliseconds`, or, when
// that is negative, when this object ends it.
class FileHolder {
 public:
  FileHolder(const std::filesystem::path& file, int milliseconds);
  ~FileHolder();
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;

  // False when the holder could not open the file.
  bool Holds() const { return holds_; }

 private:
  TempFolder markers_;  // where the holder tells that it holds the file
  void* process_ = nullptr;
  bool holds_ = false;
};
#endif

}  // namespace kvfs::test
