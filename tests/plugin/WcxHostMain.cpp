// The tests' plugin host as a command-line program: loads the plugin as a
// file manager does and
//
//   wcx_host PLUGIN ARCHIVE [FOLDER [ITEM]]
//     lists the archive and extracts every item (or just ITEM, as listed)
//     into FOLDER, printing one line per item (its result, size and path);
//     without FOLDER it only lists;
//   wcx_host PLUGIN --pack ARCHIVE SOURCE [--into SUB_PATH] ITEM...
//     packs the ITEMs, paths below the folder SOURCE, into ARCHIVE (into an
//     existing one: a change in place), at SUB_PATH inside it when given;
//   wcx_host PLUGIN --delete ARCHIVE ITEM...
//     deletes the ITEMs (paths as listed, a folder as "folder\*.*");
//
// packing and deleting print the plugin's result and every message it
// showed. Exit status 1 when an item failed, the archive could not be opened
// or the plugin's result is not 0. For the 32-bit plugin on the emulated PC
// (scripts/smoke-32bit.sh) and for measuring (bench/plugin.sh).

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "plugin/WcxApi.h"
#include "tests/plugin/WcxHost.h"

namespace {

using kvfs::NativeString;

constexpr char kUsage[] =
    "usage: wcx_host PLUGIN ARCHIVE [FOLDER [ITEM]]\n"
    "       wcx_host PLUGIN --pack ARCHIVE SOURCE [--into SUB_PATH] ITEM...\n"
    "       wcx_host PLUGIN --delete ARCHIVE ITEM...\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int ListOrExtract(kvfs::test::WcxHost& host, const std::vector<NativeString>& arguments) {
  if (arguments.size() > 3) return Usage();
  kvfs::test::HostedRun run =
      arguments.size() == 1 ? host.List(arguments[0])
                            : host.Extract(arguments[0], arguments[1], [&](const kvfs::test::HostedItem& item) {
                                return arguments.size() == 2 || item.path == arguments[2];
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

// The plugin's result of a change, and what it told the user on the way.
int Report(const char* what, int result) {
  for (const std::string& message : kvfs::test::WcxHost::TakeMessages()) std::printf("message: %s\n", message.c_str());
  std::printf("%s %d\n", what, result);
  return result == wcx::kOk ? 0 : 1;
}

int Pack(kvfs::test::WcxHost& host, std::vector<NativeString> arguments) {
  NativeString subPath;
  if (arguments.size() >= 4 && arguments[2] == KVFS_NATIVE("--into")) {
    subPath = arguments[3];
    arguments.erase(arguments.begin() + 2, arguments.begin() + 4);
  }
  if (arguments.size() < 3) return Usage();
  const std::vector<NativeString> items(arguments.begin() + 2, arguments.end());
  return Report("pack",
                host.Pack(arguments[0], arguments[1], items, wcx::kPackSavePaths, nullptr, subPath));
}

int Delete(kvfs::test::WcxHost& host, const std::vector<NativeString>& arguments) {
  if (arguments.size() < 2) return Usage();
  return Report("delete", host.Delete(arguments[0], {arguments.begin() + 1, arguments.end()}));
}

int Run(const std::vector<NativeString>& arguments) {
  if (arguments.size() < 2) return Usage();
  kvfs::test::WcxHost host(arguments[0]);
  const std::vector<NativeString> rest(arguments.begin() + 2, arguments.end());
  if (arguments[1] == KVFS_NATIVE("--pack")) return Pack(host, rest);
  if (arguments[1] == KVFS_NATIVE("--delete")) return Delete(host, rest);
  return ListOrExtract(host, {arguments.begin() + 1, arguments.end()});
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  try {
    return Run(std::vector<NativeString>(argv + 1, argv + argc));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "wcx_host: %s\n", failure.what());
    return 1;
  }
}
