// wcx_host PLUGIN ARCHIVE [FOLDER [ITEM]]: loads the plugin as a file
// manager does, lists the archive and extracts every item (or just ITEM, as
// listed) into FOLDER, printing one line per item (its result, size and
// path); without FOLDER it only lists. Exit status 1 when an item failed or
// the archive could not be opened. For the 32-bit plugin on the emulated PC
// (scripts/smoke-32bit.sh) and for measuring (bench/plugin.sh).

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tests/plugin/WcxHost.h"

namespace {

int Run(const std::vector<kvfs::NativeString>& arguments) {
  if (arguments.size() < 2 || arguments.size() > 4) {
    std::fprintf(stderr, "usage: wcx_host PLUGIN ARCHIVE [FOLDER [ITEM]]\n");
    return 2;
  }
  kvfs::test::WcxHost host(arguments[0]);
  kvfs::test::HostedRun run =
      arguments.size() == 2 ? host.List(arguments[1])
                            : host.Extract(arguments[1], arguments[2], [&](const kvfs::test::HostedItem& item) {
                                return arguments.size() == 3 || item.path == arguments[3];
                              });
  int status = run.openResult == 0 ? 0 : 1;
  for (const kvfs::test::HostedItem& item : run.items) {
    std::printf("%d %llu %s\n", item.result, static_cast<unsigned long long>(item.size),
                kvfs::Utf8FromNative(item.path).c_str());
    if (item.result != 0) status = 1;
  }
  std::printf("open %d, end %d, %zu items\n", run.openResult, run.endResult, run.items.size());
  return status;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  try {
    return Run(std::vector<kvfs::NativeString>(argv + 1, argv + argc));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "wcx_host: %s\n", failure.what());
    return 1;
  }
}
