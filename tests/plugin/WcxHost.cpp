/*
 * Resolves the plugin's entry points into function pointers in the constructor, which the other
 * methods then call. Listing and extracting share Walk, which opens an archive, reads header after
 * header and closes it, with the differences passed in as callables; packing and deleting make one
 * plugin call with a zero-separated name list. Progress reaches the caller's function through a
 * thread-local pointer that lives as long as a ProgressScope. Messages from the plugin gather in
 * one list for the whole process until TakeMessages empties it.
 */
#include "tests/plugin/WcxHost.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "plugin/WideText.h"

namespace kvfs::test {

namespace {

// The callbacks have no context argument: the host call running on the
// thread sets it.
thread_local WcxHost::Progress* currentProgress = nullptr;

std::mutex messagesGuard;
// Shared by all hosts, since RecordMessage is not told which one it serves: texts nobody took from
// an earlier host come out with a later one's.
std::vector<std::string> messages;

int WCX_CALL RecordMessage(char* text, char*, int32_t) {
  std::lock_guard lock(messagesGuard);
  // Copies the text, so the plugin's buffer need not outlive the call.
  messages.emplace_back(text);
  return 1;
}

int WCX_CALL ProcessData(wcx::WideChar*, int size) {
  // Answers 1 without calling anything when no scope is active on this thread or the caller gave
  // no function; otherwise the function decides, and its false becomes 0, the cancel. A callback
  // arriving on another thread finds a null pointer there and so gets 1.
  return currentProgress == nullptr || !*currentProgress || (*currentProgress)(size) ? 1 : 0;
}

int WCX_CALL ChangeVolume(wcx::WideChar*, int) { return 0; }

// Keeps only the address, so the function must outlive the scope. The end resets to null, not to
// the former value, so scopes on one thread must not nest.
class ProgressScope {
 public:
  explicit ProgressScope(WcxHost::Progress& progress) { currentProgress = &progress; }
  ~ProgressScope() { currentProgress = nullptr; }
};

}  // namespace

WcxHost::WcxHost(const NativeString& path) {
  // Comes first, because Symbol looks names up in library_.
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
  deleteFilesW_ = reinterpret_cast<decltype(deleteFilesW_)>(Symbol("DeleteFilesW"));
  getBackgroundFlags_ = reinterpret_cast<decltype(getBackgroundFlags_)>(Symbol("GetBackgroundFlags"));
  // Present for the file managers that call them, though this host does not.
  for (const char* name : {"ReadHeader", "ProcessFile", "SetChangeVolProc", "SetProcessDataProc", "PackFiles",
                           "DeleteFiles", "CanYouHandleThisFile"}) {
    // The result is dropped: the call is made for its exception when the name is missing.
    Symbol(name);
  }
  // Double Commander hands its message box over first.
  auto initialize = reinterpret_cast<decltype(&::ExtensionInitialize)>(Symbol("ExtensionInitialize"));
  auto startup = std::make_unique<wcx::ExtensionStartupInfo>();
  // Zeroes every field this host does not fill, so they read as null or 0.
  std::memset(startup.get(), 0, sizeof(wcx::ExtensionStartupInfo));
  startup->StructSize = sizeof(wcx::ExtensionStartupInfo);
  startup->MessageBox = RecordMessage;
  // The structure is freed when the constructor returns, so the plugin may use the pointer only
  // during this call.
  initialize(startup.get());
}

std::vector<std::string> WcxHost::TakeMessages() {
  std::lock_guard lock(messagesGuard);
  // Empties the list under the same lock, so each message is handed out once.
  return std::exchange(messages, {});
}

WcxHost::~WcxHost() { UnloadPluginLibrary(library_); }

void* WcxHost::Symbol(const char* name) {
  void* symbol = FindPluginSymbol(library_, name);
  if (symbol == nullptr) throw std::runtime_error(std::string("the plugin does not export ") + name);
  return symbol;
}

namespace {

// Opens an archive with `open` (ANSI or wide), reads its headers with
// `read` and hands each item to `process`, which sets its result, as a file
// manager does; then closes it.
template <class Char, class Open, class Read, class Process>
HostedRun Walk(std::basic_string<Char> name, int mode, Open open, Read read, decltype(&::CloseArchive) close,
               const std::function<void(wcx::Handle)>& prepare, Process process) {
  HostedRun run;
  wcx::BasicOpenArchiveData<Char> data{name.data(), mode, 0, nullptr, 0, 0, 0};
  wcx::Handle handle = open(&data);
  // Read before the handle is checked, so a failed open still reports its code, with no items.
  run.openResult = data.OpenResult;
  if (handle == nullptr) return run;
  prepare(handle);
  auto header = std::make_unique<wcx::BasicHeaderDataEx<Char>>();
  // Every code but kOk ends the loop, the normal end and an error alike; endResult keeps the code
  // to tell them apart. The header buffer is reused, so each item copies what it needs.
  while ((run.endResult = read(handle, header.get())) == wcx::kOk) {
    HostedItem item;
    // Both arms are compiled for either Char, which is why the pointers are cast.
    item.path = std::is_same_v<Char, char> ? plugin::NativeFromAnsi(reinterpret_cast<const char*>(header->FileName))
                                           : plugin::NativeFromWide(reinterpret_cast<const wcx::WideChar*>(header->FileName));
    // Widened before the shift, as a 32-bit value cannot be shifted by 32. High 1 and low 5 give
    // 4294967301.
    item.size = static_cast<uint64_t>(header->UnpSizeHigh) << 32 | header->UnpSize;
    item.attributes = header->FileAttr;
    // Runs before the item is stored, as it writes the result into it. A result other than 0 does
    // not stop the walk.
    process(handle, item);
    run.items.push_back(std::move(item));
  }
  close(handle);
  return run;
}

}  // namespace

HostedRun WcxHost::List(const NativeString& archive) {
  return Walk(plugin::WideFromNative(archive), wcx::kOpenToList, openArchiveW_, readHeaderExW_, closeArchive_,
              [](wcx::Handle) {}, [&](wcx::Handle handle, HostedItem& item) {
                item.result = processFileW_(handle, wcx::kSkip, nullptr, nullptr);
              });
}

HostedRun WcxHost::ListAnsi(const NativeString& archive) {
  // Processes nothing between headers, so every item's result stays 0.
  return Walk(plugin::AnsiFromNative(archive), wcx::kOpenToList, openArchive_, readHeaderEx_, closeArchive_,
              [](wcx::Handle) {}, [](wcx::Handle, HostedItem&) {});
}

HostedRun WcxHost::Extract(const NativeString& archive, const NativeString& destination,
                           const std::function<bool(const HostedItem&)>& wanted, const Progress& progress) {
  // The scope needs a non-const function; declared before it, this copy is destroyed after it.
  Progress calls = progress;
  ProgressScope scope(calls);
  auto prepare = [&](wcx::Handle handle) {
    setChangeVolProcW_(handle, ChangeVolume);
    setProcessDataProcW_(handle, ProcessData);
  };
  return Walk(plugin::WideFromNative(archive), wcx::kOpenToExtract, openArchiveW_, readHeaderExW_, closeArchive_,
              prepare, [&](wcx::Handle handle, HostedItem& item) {
                // Sees the path, size and attributes; the result is still 0 here.
                if (!wanted(item)) {
                  item.result = processFileW_(handle, wcx::kSkip, nullptr, nullptr);
                } else if (destination.empty()) {
                  item.result = processFileW_(handle, wcx::kTest, nullptr, nullptr);
                } else {
                  plugin::WideString target = plugin::WideFromNative(destination + kNativeSeparator + item.path);
                  item.result = processFileW_(handle, wcx::kExtract, nullptr, target.data());
                }
              });
}

namespace {

// A list of names as the interface passes it: each ended by a zero, the
// list by a second one.
plugin::WideString ListOf(const std::vector<NativeString>& items) {
  // The names "a" and "bc" become a 0 b c 0 0, and no names a single 0. An empty name in the
  // middle would look like the end of the list.
  plugin::WideString list;
  for (const NativeString& item : items) {
    list += plugin::WideFromNative(item);
    list.push_back(0);
  }
  list.push_back(0);
  return list;
}

}  // namespace

int WcxHost::Pack(const NativeString& archive, const NativeString& sourceFolder,
                  const std::vector<NativeString>& items, int flags, const Progress& progress,
                  const NativeString& subPath) {
  Progress calls = progress;
  ProgressScope scope(calls);
  // Before packing the file manager gives its callback with no archive.
  setProcessDataProcW_(wcx::kNoArchive, ProcessData);
  plugin::WideString list = ListOf(items);
  plugin::WideString packed = plugin::WideFromNative(archive);
  plugin::WideString source = plugin::WideFromNative(sourceFolder + kNativeSeparator);
  plugin::WideString into = plugin::WideFromNative(subPath);
  // An empty subPath goes as null, not as a pointer to an empty string.
  return packFilesW_(packed.data(), subPath.empty() ? nullptr : into.data(), source.data(), list.data(), flags);
}

int WcxHost::Delete(const NativeString& archive, const std::vector<NativeString>& items, const Progress& progress) {
  Progress calls = progress;
  ProgressScope scope(calls);
  setProcessDataProcW_(wcx::kNoArchive, ProcessData);
  plugin::WideString list = ListOf(items);
  plugin::WideString packed = plugin::WideFromNative(archive);
  return deleteFilesW_(packed.data(), list.data());
}

int WcxHost::BackgroundFlags() { return getBackgroundFlags_(); }

bool WcxHost::CanHandle(const NativeString& file) {
  // A named copy, because the plugin takes a pointer to writable text.
  plugin::WideString name = plugin::WideFromNative(file);
  return canYouHandleThisFileW_(name.data()) != 0;
}

int WcxHost::Caps() { return getPackerCaps_(); }

}  // namespace kvfs::test
