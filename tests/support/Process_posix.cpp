/*
 * Runs kvfs as a child process with its output going to files in a temporary folder, read back
 * once it has ended. With files instead of pipes, nothing has to drain the output while the parent
 * waits. Arguments and environment are held as strings that outlive the pointer arrays handed to
 * posix_spawn.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

namespace kvfs::test {

namespace {

// The inherited environment with `settings` (NAME=value) put over it.
std::vector<std::string> Environment(const std::vector<std::string>& settings) {
  std::vector<std::string> result;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    std::string entry = *variable;
    // The name keeps its "=", so a setting "PATHS=x" does not replace an inherited "PATH=...".
    std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& setting : settings) replaced = replaced || setting.rfind(name, 0) == 0;
    if (!replaced) result.push_back(entry);
  }
  result.insert(result.end(), settings.begin(), settings.end());
  return result;
}

}  // namespace

std::filesystem::path ProgramFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

ProcessResult RunKvfsProcess(const std::vector<std::string>& arguments, const ProcessOptions& options) {
  std::string program = ProgramFolder() / "kvfs";

  TempFolder capture;
  std::string outPath = capture.Path() / "out", errPath = capture.Path() / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (options.errIntoOut) {
    // Actions run in the order added, so descriptor 1 is already the file here; sharing its offset
    // keeps the two streams from overwriting each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }

  std::vector<char*> argv{program.data()};
  std::vector<std::string> copies(arguments);
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = Environment(options.environment);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  ProcessResult result;
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    // Without WUNTRACED this wait would not return for a kvfs that stops itself, and the test
    // would hang.
    waitpid(pid, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
      result.stopped = true;
      // A signal other than SIGKILL stays pending while the process is stopped; sent before
      // SIGCONT, it is already there when kvfs resumes.
      kill(pid, options.signalWhenStopped != 0 ? options.signalWhenStopped : SIGKILL);
      kill(pid, SIGCONT);
      waitpid(pid, &status, 0);
    }
    // An end by SIGKILL (9) gives 137; after a failed spawn exitCode stays -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  result.out = ReadBytes(outPath);
  if (!options.errIntoOut) result.err = ReadBytes(errPath);
  return result;
}

}  // namespace kvfs::test
