#pragma once

#include <string>

namespace kvfs::console {

// Prepares the standard streams: on Windows they are binary, so bytes go
// out as Out and Err make them.
void Initialise();

// UTF-8 text to stdout or stderr; a Windows console gets it as wide text.
// Redirected on Windows (a file, a pipe), text goes as Windows' own console
// programs write it, which is what cmd and PowerShell decode: in the
// console's output code page (the OEM code page when there is no console),
// a character it lacks as "?", lines ending in CR LF; UTF-8 where that code
// page is UTF-8's. stdout is buffered and stderr is not: Err sends what
// stdout holds first, so with both going to one file every text keeps its
// place.
void Out(const std::string& text);
void Err(const std::string& text);
// Data for programs (JSON): UTF-8 with bare line feeds wherever stdout
// goes; a console gets it as wide text, as Out's.
void OutData(const std::string& text);
void Flush();

bool ErrIsTerminal();
bool OutIsTerminal();

}  // namespace kvfs::console
