#pragma once

// A file manager's side of the packer plugin interface, as small as a test
// needs: it loads the plugin library and calls its entry points in the
// order the interface describes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io/NativePath.h"
#include "plugin/WcxApi.h"

namespace kvfs::test {

struct HostedItem {
  NativeString path;
  uint64_t size = 0;
  int attributes = 0;
  int result = 0;  // of ProcessFile for it; 0 when skipped
};

struct HostedRun {
  int openResult = 0;
  int endResult = 0;  // of the ReadHeaderExW that ended the listing
  std::vector<HostedItem> items;
};

// The system's loader (WcxHost_win.cpp, WcxHost_posix.cpp); Load throws
// std::runtime_error with the loader's reason.
void* LoadPluginLibrary(const NativeString& path);
void* FindPluginSymbol(void* library, const char* name);
void UnloadPluginLibrary(void* library);

class WcxHost {
 public:
  // Loads the plugin (kvfs.wcx or kvfs.wcx64 beside the program when
  // `path` is empty) and finds every entry point by its plain name; throws
  // std::runtime_error naming what is missing.
  explicit WcxHost(const NativeString& path = {});
  ~WcxHost();
  WcxHost(const WcxHost&) = delete;
  WcxHost& operator=(const WcxHost&) = delete;

  // The plugin's name beside the test programs.
  static NativeString DefaultPath();

  // Told each call of the progress callback with its size; false cancels.
  using Progress = std::function<bool(int size)>;

  // Opens for listing: ReadHeaderExW then ProcessFileW(PK_SKIP) per item.
  HostedRun List(const NativeString& archive);
  // Opens for extracting: each item that `wanted` takes is extracted
  // (PK_EXTRACT, or PK_TEST with an empty `destination`) to the full name
  // destination/path, as Total Commander passes it; the others skipped.
  HostedRun Extract(const NativeString& archive, const NativeString& destination,
                    const std::function<bool(const HostedItem&)>& wanted, const Progress& progress = nullptr);
  // The ANSI listing (ReadHeaderEx), for the file managers that use it.
  HostedRun ListAnsi(const NativeString& archive);
  // PackFilesW after SetProcessDataProcW(-1) on the calling thread, as a
  // file manager packs; `subPath` empty passes none.
  int Pack(const NativeString& archive, const NativeString& sourceFolder, const std::vector<NativeString>& items,
           int flags, const Progress& progress = nullptr, const NativeString& subPath = {});
  // DeleteFilesW after SetProcessDataProcW(-1); `items` as the file manager
  // lists them, a folder as "folder/*.*" with the system's separator.
  int Delete(const NativeString& archive, const std::vector<NativeString>& items, const Progress& progress = nullptr);
  bool CanHandle(const NativeString& file);
  int Caps();
  int BackgroundFlags();
  // The texts the plugin showed through the message box this host hands it
  // at loading (as Double Commander does), since the last call; UTF-8.
  static std::vector<std::string> TakeMessages();

 private:
  void* Symbol(const char* name);

  void* library_ = nullptr;
  decltype(&::OpenArchiveW) openArchiveW_;
  decltype(&::ReadHeaderEx) readHeaderEx_;
  decltype(&::OpenArchive) openArchive_;
  decltype(&::ReadHeaderExW) readHeaderExW_;
  decltype(&::ProcessFileW) processFileW_;
  decltype(&::CloseArchive) closeArchive_;
  decltype(&::SetChangeVolProcW) setChangeVolProcW_;
  decltype(&::SetProcessDataProcW) setProcessDataProcW_;
  decltype(&::GetPackerCaps) getPackerCaps_;
  decltype(&::PackFilesW) packFilesW_;
  decltype(&::DeleteFilesW) deleteFilesW_;
  decltype(&::GetBackgroundFlags) getBackgroundFlags_;
  decltype(&::CanYouHandleThisFileW) canYouHandleThisFileW_;
};

}  // namespace kvfs::test
