#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kvfs::test {

struct ProcessResult {
  int exitCode = -1;  // 128 + the signal for a process ended by one
  std::string out;
  std::string err;
  bool stopped = false;  // it stopped itself, and was killed (SIGKILL) there
};

struct ProcessOptions {
  // stderr goes into stdout's file, in the order written; `out` holds both.
  bool errIntoOut = false;
  // NAME=value settings over the inherited environment (POSIX systems).
  std::vector<std::string> environment;
};

// The folder of the running test program: the build's bin folder.
std::filesystem::path ProgramFolder();

// Runs kvfs, found beside the test program, with UTF-8 arguments and
// standard input closed; stdout and stderr are captured as bytes. A kvfs
// that stops itself (a fault shim's SIGSTOP) is killed with SIGKILL there.
ProcessResult RunKvfsProcess(const std::vector<std::string>& arguments, const ProcessOptions& options = {});

}  // namespace kvfs::test
