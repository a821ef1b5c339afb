/*
 * Runs kvfs on a pseudo-terminal and works out what a screen would show of its output.
 * RunKvfsOnTerminal spawns the program with the slave side as its stderr and, if asked, its
 * stdout, drains the master side and then collects the exit code. ScreenLines is independent of
 * this and replays bytes on a grid of cells.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/Process.h"
#include "tests/support/Terminal.h"
#include "tests/support/TempFolder.h"

namespace kvfs::test {

TerminalResult RunKvfsOnTerminal(const std::vector<std::string>& arguments, bool outOnTerminal) {
  // O_NOCTTY keeps the terminal from becoming the test program's controlling one. O_CLOEXEC keeps
  // the original descriptors out of kvfs, which gets only the copies made by dup2.
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("no pseudo-terminal");
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) throw std::runtime_error("the pseudo-terminal's slave does not open");

  std::string program = ProgramFolder() / "kvfs";
  TempFolder capture;
  std::string outPath = capture.Path() / "out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outOnTerminal) {
    posix_spawn_file_actions_adddup2(&actions, slave, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_adddup2(&actions, slave, 2);
  std::vector<char*> argv{program.data()};
  // argv needs writable strings, and these must live until posix_spawn returns. Pointers are taken
  // once the copies are complete, so none is left dangling by a growing vector.
  std::vector<std::string> copies(arguments);
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  TerminalResult result;
  pid_t pid;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Once kvfs holds the only slave descriptors, reading the master ends
  // (EIO) when kvfs has ended and everything it wrote has been read.
  close(slave);
  char buffer[4096];
  // Read before waitpid: kvfs could block on a full terminal buffer and never end if nobody
  // drained it. An interrupted read is repeated.
  for (;;) {
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) {
      result.terminal.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(master);
  // If the spawn failed there is no child to wait for, and exitCode stays -1.
  if (spawned == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives 128 plus its number, so SIGKILL (9) gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  if (!outOnTerminal) result.out = ReadBytes(outPath);
  return result;
}

std::vector<std::string> ScreenLines(const std::string& bytes) {
  std::vector<std::vector<std::string>> rows(1);  // each cell holds one UTF-8 character
  size_t row = 0, column = 0;
  auto put = [&](std::string cell) {
    if (rows[row].size() <= column) rows[row].resize(column + 1, " ");
    rows[row][column++] = std::move(cell);
  };
  for (size_t at = 0; at < bytes.size();) {
    unsigned char byte = static_cast<unsigned char>(bytes[at]);
    if (byte == '\r') {
      column = 0;
      ++at;
    } else if (byte == '\n') {
      // The column stays as it is, since a line feed alone only goes down; the CR before it resets
      // the column.
      if (++row == rows.size()) rows.emplace_back();
      ++at;
    } else if (byte == 0x1B && bytes.compare(at, 3, "\x1B[K") == 0) {
      if (rows[row].size() > column) rows[row].resize(column);
      at += 3;
    } else if (byte == 0x1B && bytes.compare(at, 4, "\x1B[2K") == 0) {
      // Cells turn blank but the cursor keeps its column.
      rows[row].assign(rows[row].size(), " ");
      at += 4;
    } else if (byte == 0x1B) {
      put("^");
      put("[");
      ++at;
    } else {
      // The lead byte tells the length of the UTF-8 character: 0xD0 starts one of 2 bytes, 0xE2
      // one of 3.
      size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      put(bytes.substr(at, length));
      at += length;
    }
  }
  std::vector<std::string> lines;
  for (const std::vector<std::string>& cells : rows) {
    std::string line;
    for (const std::string& cell : cells) line += cell;
    // For a blank line the search gives npos, and npos + 1 is 0, so the whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace kvfs::test
