#include <cstdio>

#include "plugin/Messages.h"
#include "plugin/PluginTexts.h"

namespace kvfs::plugin {

// A file manager that hands over no message box has only its own terminal
// left to show the text in.
void TellUserThroughSystem(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", text::kCaption, text.c_str());
}

}  // namespace kvfs::plugin
