#pragma once

#include <string>
#include <vector>

namespace kvfs::test {

struct TerminalResult {
  int exitCode = -1;
  std::string terminal;  // every byte kvfs wrote to the terminal
  std::string out;       // stdout's bytes, when it went to a file
};

// Runs kvfs, found beside the test program, with stderr on a pseudo-terminal
// and stdout there too (as in a person's terminal) or, without
// `outOnTerminal`, into a file, as with `> log`. The terminal keeps its
// usual settings, so a line feed reaches it as CR LF.
TerminalResult RunKvfsOnTerminal(const std::vector<std::string>& arguments, bool outOnTerminal = true);

// The lines a terminal shows after `bytes`, each without its trailing spaces;
// the last one is the line of the cursor. A carriage return goes back to the
// line's start, so what follows overwrites it; a line feed goes down one line,
// and "ESC [ K" ("ESC [ 2 K") erases to the end of the line (the whole line).
// Any other escape shows as "^[", so a test sees it. One character per cell,
// no wrapping: the lines of a test are shorter than a terminal.
std::vector<std::string> ScreenLines(const std::string& bytes);

}  // namespace kvfs::test
