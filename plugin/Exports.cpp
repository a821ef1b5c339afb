// The entry points the file manager calls. Every failure becomes one of the
// interface's error codes here: nothing is thrown across them.

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <new>
#include <set>

#include "io/Error.h"
#include "plugin/PluginArchive.h"
#include "plugin/WcxApi.h"
#include "plugin/WideText.h"

using namespace kvfs;
using namespace kvfs::plugin;

namespace {

// The file manager's callbacks: those given for an open archive, or, with
// no archive (the handle it passes before packing), those of packing.
struct Callbacks {
  wcx::ProcessDataProc ansi = nullptr;
  wcx::ProcessDataProcW wide = nullptr;

  bool Tell(const NativeString& name, int64_t bytes) const {
    const int size = static_cast<int>(std::min<int64_t>(bytes, INT32_MAX));
    if (wide != nullptr) {
      WideString text = WideFromNative(name);
      return wide(text.data(), size) != 0;
    }
    if (ansi != nullptr) {
      std::string text = AnsiFromNative(name);
      return ansi(text.data(), size) != 0;
    }
    return true;
  }
};

struct OpenedArchive {
  explicit OpenedArchive(const NativeString& path) : archive(path), fileTime(FileTimeOf(path)) {}

  // The archive's own time for every item, since the format stores none:
  // in MS-DOS form on Windows, in seconds since 1970 on Linux, where Double
  // Commander reads it so.
  static int FileTimeOf(const NativeString& path) {
    std::error_code failure;
    auto written = std::filesystem::last_write_time(std::filesystem::path(path), failure);
    if (failure) return 0;
    std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(written));
#ifdef _WIN32
    std::tm local{};
    localtime_s(&local, &seconds);
    if (local.tm_year < 80) return 0;
    return (local.tm_year - 80) << 25 | (local.tm_mon + 1) << 21 | local.tm_mday << 16 | local.tm_hour << 11 |
           local.tm_min << 5 | local.tm_sec / 2;
#else
    return static_cast<int>(seconds);
#endif
  }

  PluginArchive archive;
  int fileTime;
  Callbacks callbacks;
};

std::mutex guard;
std::set<OpenedArchive*> openArchives;
Callbacks packingCallbacks;

// The archive behind a handle the file manager passes, or nullptr for one
// that is not open.
OpenedArchive* Opened(wcx::Handle handle) {
  std::lock_guard lock(guard);
  auto* archive = static_cast<OpenedArchive*>(handle);
  return openArchives.count(archive) != 0 ? archive : nullptr;
}

wcx::Handle Open(const NativeString& path, int& result) {
  try {
    auto* archive = new OpenedArchive(path);
    std::lock_guard lock(guard);
    openArchives.insert(archive);
    result = wcx::kOk;
    return archive;
  } catch (const Error& failure) {
    // A file that cannot be opened, or a directory a run refuses at once.
    result = failure.SystemCode() != 0 ? wcx::kOpenFailed : wcx::kBadArchive;
  } catch (const std::bad_alloc&) {
    result = wcx::kNoMemory;
  }
  return nullptr;
}

template <class Header>
int ReadInto(wcx::Handle handle, Header& header) {
  OpenedArchive* archive = Opened(handle);
  if (archive == nullptr) return wcx::kBadArchive;
  const ListedItem* item = archive->archive.Next();
  if (item == nullptr) return wcx::kEndArchive;
  std::memset(&header, 0, sizeof header);
  if constexpr (requires { header.PackSizeHigh; }) {
    const auto size = static_cast<uint64_t>(item->size);
    header.PackSize = header.UnpSize = static_cast<unsigned>(size);
    header.PackSizeHigh = header.UnpSizeHigh = static_cast<unsigned>(size >> 32);
  } else {
    header.PackSize = header.UnpSize = static_cast<int>(item->size);
  }
  if constexpr (std::is_same_v<std::remove_extent_t<decltype(header.FileName)>, wcx::WideChar>) {
    CopyToField(header.FileName, WideFromNative(item->path));
    CopyToField(header.ArcName, WideFromNative(archive->archive.Path()));
  } else {
    CopyToField(header.FileName, AnsiFromNative(item->path));
    CopyToField(header.ArcName, AnsiFromNative(archive->archive.Path()));
  }
  header.FileTime = archive->fileTime;
  header.FileAttr = item->folder ? wcx::kFolderAttributes : wcx::kFileAttributes;
  return wcx::kOk;
}

int Process(wcx::Handle handle, int operation, const NativeString& destPath, const NativeString& destName) {
  OpenedArchive* archive = Opened(handle);
  if (archive == nullptr) return wcx::kBadArchive;
  if (operation == wcx::kSkip) return wcx::kOk;
  NativeString target = destPath.empty() ? destName : destPath + kNativeSeparator + destName;
  if (!destPath.empty() && IsNativeSeparator(destPath.back())) target = destPath + destName;
  auto progress = [&](int64_t bytes) { return archive->callbacks.Tell(target, bytes); };
  try {
    switch (archive->archive.Process(operation == wcx::kExtract ? &target : nullptr, progress)) {
      case Outcome::Done:
        return wcx::kOk;
      case Outcome::ShortData:
        return wcx::kBadData;
      case Outcome::Refused:
      case Outcome::CannotCreate:
        return wcx::kCreateFailed;
      case Outcome::Cancelled:
        return wcx::kAborted;
      case Outcome::CannotRead:
        return wcx::kReadFailed;
      case Outcome::CannotWrite:
        return wcx::kWriteFailed;
    }
  } catch (const Error&) {
    return wcx::kWriteFailed;
  } catch (const std::bad_alloc&) {
    return wcx::kNoMemory;
  }
  return wcx::kBadData;
}

// The list of items to pack: names below the source folder, each ended by
// a zero, the list by a second one.
template <class Char>
std::vector<NativeString> SelectedItems(const Char* list, NativeString (*convert)(const Char*)) {
  std::vector<NativeString> items;
  for (; list != nullptr && *list != 0; list += std::char_traits<Char>::length(list) + 1) {
    items.push_back(convert(list));
  }
  return items;
}

int Pack(const NativeString& packedFile, const NativeString& subPath, const NativeString& sourceFolder,
         const std::vector<NativeString>& items, int flags) {
  // Only new archives, and the sources stay where they are.
  if (!subPath.empty() || (flags & (wcx::kPackMoveFiles | wcx::kPackEncrypt)) != 0) return wcx::kNotSupported;
  if (items.empty()) return wcx::kNoFiles;
  Callbacks callbacks;
  {
    std::lock_guard lock(guard);
    callbacks = packingCallbacks;
  }
  try {
    auto progress = [&](const std::string& packed) { return callbacks.Tell(NativeFromUtf8(packed), 0); };
    return PackSelection(sourceFolder, items, packedFile, progress) ? wcx::kOk : wcx::kAborted;
  } catch (const Error& failure) {
    if (failure.SystemCode() == code::kDiskFull) return wcx::kWriteFailed;
    return failure.SystemCode() != 0 ? wcx::kCreateFailed : wcx::kBadData;
  } catch (const std::bad_alloc&) {
    return wcx::kNoMemory;
  }
}

bool CanHandle(const NativeString& path) {
  try {
    return LooksLikeArchive(*SystemFileSystem().OpenForReading(path));
  } catch (const Error&) {
    return false;
  }
}

template <class Callback>
void SetProgressCallback(wcx::Handle handle, Callback callback) {
  OpenedArchive* archive = Opened(handle);
  std::lock_guard lock(guard);
  Callbacks& callbacks = archive != nullptr ? archive->callbacks : packingCallbacks;
  if constexpr (std::is_same_v<Callback, wcx::ProcessDataProcW>) {
    callbacks.wide = callback;
  } else {
    callbacks.ansi = callback;
  }
}

}  // namespace

wcx::Handle WCX_CALL OpenArchive(wcx::OpenArchiveData* data) {
  return Open(NativeFromAnsi(data->ArcName), data->OpenResult);
}

wcx::Handle WCX_CALL OpenArchiveW(wcx::OpenArchiveDataW* data) {
  return Open(NativeFromWide(data->ArcName), data->OpenResult);
}

int WCX_CALL ReadHeader(wcx::Handle archive, wcx::HeaderData* header) { return ReadInto(archive, *header); }

int WCX_CALL ReadHeaderEx(wcx::Handle archive, wcx::HeaderDataEx* header) {
  return ReadInto(archive, *header);
}

int WCX_CALL ReadHeaderExW(wcx::Handle archive, wcx::HeaderDataExW* header) {
  return ReadInto(archive, *header);
}

int WCX_CALL ProcessFile(wcx::Handle archive, int operation, char* destPath, char* destName) {
  return Process(archive, operation, NativeFromAnsi(destPath), NativeFromAnsi(destName));
}

int WCX_CALL ProcessFileW(wcx::Handle archive, int operation, wcx::WideChar* destPath, wcx::WideChar* destName) {
  return Process(archive, operation, NativeFromWide(destPath), NativeFromWide(destName));
}

int WCX_CALL CloseArchive(wcx::Handle handle) {
  OpenedArchive* archive = Opened(handle);
  if (archive == nullptr) return wcx::kBadArchive;
  {
    std::lock_guard lock(guard);
    openArchives.erase(archive);
  }
  delete archive;
  return wcx::kOk;
}

// One file per archive: there are no volumes to ask for.
void WCX_CALL SetChangeVolProc(wcx::Handle, wcx::ChangeVolProc) {}
void WCX_CALL SetChangeVolProcW(wcx::Handle, wcx::ChangeVolProcW) {}

void WCX_CALL SetProcessDataProc(wcx::Handle archive, wcx::ProcessDataProc callback) {
  SetProgressCallback(archive, callback);
}

void WCX_CALL SetProcessDataProcW(wcx::Handle archive, wcx::ProcessDataProcW callback) {
  SetProgressCallback(archive, callback);
}

int WCX_CALL GetPackerCaps() { return wcx::kCapsNew | wcx::kCapsMultiple | wcx::kCapsByContent; }

int WCX_CALL PackFiles(char* packedFile, char* subPath, char* srcPath, char* addList, int flags) {
  return Pack(NativeFromAnsi(packedFile), NativeFromAnsi(subPath), NativeFromAnsi(srcPath),
              SelectedItems<char>(addList, NativeFromAnsi), flags);
}

int WCX_CALL PackFilesW(wcx::WideChar* packedFile, wcx::WideChar* subPath, wcx::WideChar* srcPath,
                        wcx::WideChar* addList, int flags) {
  return Pack(NativeFromWide(packedFile), NativeFromWide(subPath), NativeFromWide(srcPath),
              SelectedItems<wcx::WideChar>(addList, NativeFromWide), flags);
}

int WCX_CALL CanYouHandleThisFile(char* fileName) { return CanHandle(NativeFromAnsi(fileName)) ? 1 : 0; }

int WCX_CALL CanYouHandleThisFileW(wcx::WideChar* fileName) { return CanHandle(NativeFromWide(fileName)) ? 1 : 0; }
