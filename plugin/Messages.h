#pragma once

#include <string>

#include "plugin/WcxApi.h"

namespace kvfs::plugin {

// Tells the user why an operation was refused (`text` in UTF-8, naming the
// file and the reason): through the message box the file manager handed
// over (Double Commander's, from ExtensionInitialize), or else the system's
// own (a message box on Windows, stderr on Linux). Safe from any thread.
void TellUser(const std::string& text);

// The file manager's message box, or nullptr to use the system's own.
void UseFileManagerMessageBox(wcx::MessageBoxProc messageBox);

// The system's own way (Messages_win.cpp, Messages_posix.cpp).
void TellUserThroughSystem(const std::string& text);

}  // namespace kvfs::plugin
