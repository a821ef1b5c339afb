#include <windows.h>

#include "io/NativePath.h"
#include "plugin/Messages.h"
#include "plugin/PluginTexts.h"

namespace kvfs::plugin {

// Total Commander hands its plugins no message function: the system's box,
// owned by no window, since the plugin knows none of the file manager's.
void TellUserThroughSystem(const std::string& text) {
  const NativeString shown = NativeFromUtf8(text);
  const NativeString caption = NativeFromUtf8(text::kCaption);
  MessageBoxW(nullptr, shown.c_str(), caption.c_str(), MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

}  // namespace kvfs::plugin
