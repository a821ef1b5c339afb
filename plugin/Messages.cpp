/*
 * Sends error texts to the registered message box, or the system's while none is set.
 */
#include "plugin/Messages.h"

#include <atomic>

#include "plugin/PluginTexts.h"

namespace kvfs::plugin {

namespace {
std::atomic<wcx::MessageBoxProc> fileManagerMessageBox{nullptr};
}  // namespace

void UseFileManagerMessageBox(wcx::MessageBoxProc messageBox) { fileManagerMessageBox = messageBox; }

void TellUser(const std::string& text) {
  // Loaded once, so a concurrent reset cannot null it before the call.
  if (wcx::MessageBoxProc messageBox = fileManagerMessageBox.load()) {
    // Copies give the call writable buffers.
    std::string shown = text;
    std::string caption = text::kCaption;
    messageBox(shown.data(), caption.data(), wcx::kMessageBoxIconError);
    return;
  }
  TellUserThroughSystem(text);
}

}  // namespace kvfs::plugin
