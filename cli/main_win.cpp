#include "cli/Kvfs.h"
#include "io/NativePath.h"

// Wide arguments, so names outside the ANSI code page arrive intact.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(kvfs::Utf8FromNative(argv[i]));
  return kvfs::RunKvfs(std::move(arguments));
}
