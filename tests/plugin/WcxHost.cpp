#include "tests/plugin/WcxHost.h"

#include <stdexcept>

#include "plugin/WideText.h"

namespace kvfs::test {

namespace {

// The callbacks have no context argument: the one host call running sets it.
WcxHost::Progress* currentProgress = nullptr;

int WCX_CALL ProcessData(wcx::WideChar*, int size) {
  return currentProgress == nullptr || !*currentProgress || (*currentProgress)(size) ? 1 : 0;
}

int WCX_CALL ChangeVolume(wcx::WideChar*, int) { return 0; }

class ProgressScope {
 public:
  explicit ProgressScope(WcxHost::Progress& progress) { currentProgress = &progress; }
  ~ProgressScope() { currentProgress = nullptr; }
};

}  // namespace

WcxHost::WcxHost(const NativeString& path) {
  library_ = LoadPluginLibrary(path.empty() ? DefaultPath() : path);
  openArchive_ = reinterpret_cast<decltype(openArchive_)>(Symbol("OpenArchive"));
  openArchiveW_ = reinterpret_cast<decltype(openArchiveW_)>(Symbol("OpenArchiveW"));
  readHeaderEx_ = reinterpret_cast<decltype(readHeaderEx_)>(Symbol("ReadHeaderEx"));
  readHeaderExW_ = reinterpret_cast<decltype(readHeaderExW_)>(Symbol("ReadHeaderExW"));
  processFileW_ = reinterpret_cast<decltype(processFileW_)>(Symbol("ProcessFileW"));
  closeArchive_ = reinterpret_cast<decltype(closeArchive_)>(Symbol("CloseArchive"));
  setChangeVolProcW_ = reinterpret_cast<decltype(setChangeVolProcW_)>(Symbol("SetChangeVolProcW"));
  setProcessDataProcW_ = reinterpret_cast<decltype(setProcessDataProcW_)>(Symbol("SetProcessDataProcW"));
  getPackerCaps_ = reinterpret_cast<decltype(getPackerCaps_)>(Symbol("GetPackerCaps"));
  packFilesW_ = reinterpret_cast<decltype(packFilesW_)>(Symbol("PackFilesW"));
  canYouHandleThisFileW_ = reinterpret_cast<decltype(canYouHandleThisFileW_)>(Symbol("CanYouHandleThisFileW"));
  // Present for the file managers that call them, though this host does not.
  for (const char* name : {"ReadHeader", "ProcessFile", "SetChangeVolProc", "SetProcessDataProc", "PackFiles",
                           "CanYouHandleThisFile"}) {
    Symbol(name);
  }
}

WcxHost::~WcxHost() { UnloadPluginLibrary(library_); }

void* WcxHost::Symbol(const char* name) {
  void* symbol = FindPluginSymbol(library_, name);
  if (symbol == nullptr) throw std::runtime_error(std::string("the plugin does not export ") + name);
  return symbol;
}

HostedRun WcxHost::List(const NativeString& archive) {
  return Extract(archive, {}, [](const HostedItem&) { return false; });
}

HostedRun WcxHost::Extract(const NativeString& archive, const NativeString& destination,
                           const std::function<bool(const HostedItem&)>& wanted, const Progress& progress) {
  Progress calls = progress;
  ProgressScope scope(calls);
  HostedRun run;
  plugin::WideString name = plugin::WideFromNative(archive);
  wcx::OpenArchiveDataW open{name.data(), wcx::kOpenToExtract, 0, nullptr, 0, 0, 0};
  wcx::Handle handle = openArchiveW_(&open);
  run.openResult = open.OpenResult;
  if (handle == nullptr) return run;
  setChangeVolProcW_(handle, ChangeVolume);
  setProcessDataProcW_(handle, ProcessData);
  auto header = std::make_unique<wcx::HeaderDataExW>();
  while ((run.endResult = readHeaderExW_(handle, header.get())) == wcx::kOk) {
    HostedItem item;
    item.path = plugin::NativeFromWide(header->FileName);
    item.size = static_cast<uint64_t>(header->UnpSizeHigh) << 32 | header->UnpSize;
    item.attributes = header->FileAttr;
    if (wanted(item)) {
      if (destination.empty()) {
        item.result = processFileW_(handle, wcx::kTest, nullptr, nullptr);
      } else {
        plugin::WideString target = plugin::WideFromNative(destination + kNativeSeparator + item.path);
        item.result = processFileW_(handle, wcx::kExtract, nullptr, target.data());
      }
    } else {
      item.result = processFileW_(handle, wcx::kSkip, nullptr, nullptr);
    }
    run.items.push_back(std::move(item));
  }
  closeArchive_(handle);
  return run;
}

HostedRun WcxHost::ListAnsi(const NativeString& archive) {
  HostedRun run;
  std::string name = plugin::AnsiFromNative(archive);
  wcx::OpenArchiveData open{name.data(), wcx::kOpenToList, 0, nullptr, 0, 0, 0};
  wcx::Handle handle = openArchive_(&open);
  run.openResult = open.OpenResult;
  if (handle == nullptr) return run;
  auto header = std::make_unique<wcx::HeaderDataEx>();
  while ((run.endResult = readHeaderEx_(handle, header.get())) == wcx::kOk) {
    run.items.push_back({plugin::NativeFromAnsi(header->FileName), header->UnpSize, header->FileAttr, 0});
  }
  closeArchive_(handle);
  return run;
}

int WcxHost::Pack(const NativeString& archive, const NativeString& sourceFolder,
                  const std::vector<NativeString>& items, int flags, const Progress& progress) {
  Progress calls = progress;
  ProgressScope scope(calls);
  // Before packing the file manager gives its callback with no archive.
  setProcessDataProcW_(reinterpret_cast<wcx::Handle>(-1), ProcessData);
  plugin::WideString list;
  for (const NativeString& item : items) {
    list += plugin::WideFromNative(item);
    list.push_back(0);
  }
  list.push_back(0);
  plugin::WideString packed = plugin::WideFromNative(archive);
  plugin::WideString source = plugin::WideFromNative(sourceFolder + kNativeSeparator);
  return packFilesW_(packed.data(), nullptr, source.data(), list.data(), flags);
}

bool WcxHost::CanHandle(const NativeString& file) {
  plugin::WideString name = plugin::WideFromNative(file);
  return canYouHandleThisFileW_(name.data()) != 0;
}

int WcxHost::Caps() { return getPackerCaps_(); }

}  // namespace kvfs::test
