#pragma once

#include <string>

namespace kvfs::console {

// Prepares the standard streams: on Windows stdout is binary, so lines end
// with a bare line feed.
void Initialise();

// UTF-8 text to stdout or stderr; a Windows console gets it as wide text.
// stdout is buffered and stderr is not: Err sends what stdout holds first, so
// with both going to one file every text keeps its place.
void Out(const std::string& text);
void Err(const std::string& text);
void Flush();

bool ErrIsTerminal();
bool OutIsTerminal();

}  // namespace kvfs::console
