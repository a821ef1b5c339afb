#pragma once

#include <string>

namespace kvfs::console {

// Prepares the standard streams: on Windows stdout is binary, so lines end
// with a bare line feed.
void Initialise();

// UTF-8 text to stdout or stderr; a Windows console gets it as wide text.
void Out(const std::string& text);
void Err(const std::string& text);
void Flush();

bool ErrIsTerminal();

}  // namespace kvfs::console
