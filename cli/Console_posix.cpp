/*
 * Hands text to C stdio byte for byte, whether the stream is a terminal, file or pipe.
 */
#include <unistd.h>

#include <cstdio>

#include "cli/Console.h"

namespace kvfs::console {

// Nothing to set: POSIX streams do not tell text from binary mode.
void Initialise() {}

void Out(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void OutData(const std::string& text) { Out(text); }

void Err(const std::string& text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void Flush() { std::fflush(stdout); }

bool ErrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

bool OutIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

}  // namespace kvfs::console
