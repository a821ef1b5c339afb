// The entry points the file manager calls. Every failure becomes one of the
// interface's error codes here: nothing is thrown across them.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <set>

#include "archive/Edit.h"
#include "archive/format/Cp1251.h"
#include "io/Error.h"
#include "plugin/Messages.h"
#include "plugin/PluginArchive.h"
#include "plugin/PluginTexts.h"
#include "plugin/WcxApi.h"
#include "plugin/WideText.h"

using namespace kvfs;
using namespace kvfs::plugin;

namespace {

// Runs the work of an entry point; whatever it lets out becomes `failed`
// here, since nothing may cross into the file manager.
template <class Result, class Work>
Result Guarded(Result failed, Work work) {
  try {
    return work();
  } catch (const std::exception&) {
    return failed;
  } catch (...) {
    return failed;
  }
}

// The same for an entry point that returns nothing: a failure does nothing.
template <class Work>
void Guarded(Work work) {
  Guarded(0, [&] {
    work();
    return 0;
  });
}

// The file manager's progress callbacks: those given for an open archive,
// or, with no archive (the handle it passes before PackFiles and
// DeleteFiles), those of the packing on that thread.
struct Callbacks {
  wcx::ProcessDataProc ansi = nullptr;
  wcx::ProcessDataProcW wide = nullptr;

  // `bytes` done since the last call, or a percentage of the whole as -1 to -100.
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

// A file manager that packs in the background sets the callbacks and calls
// PackFiles on the packing's own thread, so each thread keeps its own.
thread_local Callbacks packingCallbacks;

struct OpenedArchive {
  explicit OpenedArchive(const NativeString& path) : archive(path), fileTime(FileTimeOf(archive.ListedTime())) {}

  // In MS-DOS form on Windows, in seconds since 1970 on Linux, where Double
  // Commander reads it so.
  static int FileTimeOf(std::time_t seconds) {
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
  // The last item's path did not fit the header's field: it was listed cut
  // and is not extracted under that name.
  bool itemCut = false;
};

std::mutex guard;
std::set<OpenedArchive*> openArchives;

// The archive behind a handle the file manager passes, or nullptr for one
// that is not open.
OpenedArchive* Opened(wcx::Handle handle) {
  std::lock_guard lock(guard);
  auto* archive = static_cast<OpenedArchive*>(handle);
  return openArchives.count(archive) != 0 ? archive : nullptr;
}

wcx::Handle Open(const NativeString& path, int& result) {
  try {
    auto archive = std::make_unique<OpenedArchive>(path);
    std::lock_guard lock(guard);
    openArchives.insert(archive.get());
    result = wcx::kOk;
    return archive.release();
  } catch (const Error& failure) {
    // A file that cannot be opened, or a directory a run refuses at once.
    result = failure.SystemCode() != 0 ? wcx::kOpenFailed : wcx::kBadArchive;
  } catch (const std::bad_alloc&) {
    result = wcx::kNoMemory;
  }
  return nullptr;
}

// `path` in a header's field of `N` characters. A path that does not fit is
// cut and ends with "…" and its item's number, so two long paths never
// become one.
template <size_t N, class Char, class Convert>
bool CopyPathToField(Char (&field)[N], const NativeString& path, size_t number, Convert convert) {
  std::basic_string<Char> text = convert(path);
  if (text.size() < N) {
    CopyToField(field, text);
    return true;
  }
  const std::string suffix = "\u2026" + std::to_string(number);
  std::u32string kept = CodePointsFromUtf8(Utf8FromNative(path));
  do {
    kept.pop_back();
    std::string shown;
    for (char32_t c : kept) AppendUtf8(shown, c);
    text = convert(NativeFromUtf8(shown + suffix));
  } while (text.size() >= N && !kept.empty());
  CopyToField(field, text);
  return false;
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
  const size_t number = static_cast<size_t>(item - archive->archive.Items().data()) + 1;
  if constexpr (std::is_same_v<std::remove_extent_t<decltype(header.FileName)>, wcx::WideChar>) {
    archive->itemCut = !CopyPathToField(header.FileName, item->path, number, WideFromNative);
    CopyToField(header.ArcName, WideFromNative(archive->archive.Path()));
  } else {
    archive->itemCut = !CopyPathToField(header.FileName, item->path, number, AnsiFromNative);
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
  if (archive->itemCut) return wcx::kCreateFailed;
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

// The code of a refusal, once the user has been told the archive, the file
// and why.
int Refused(const NativeString& archive, const Error& failure) {
  TellUser(Utf8FromNative(archive) + ": " + failure.Text());
  if (failure.SystemCode() == code::kDiskFull) return wcx::kWriteFailed;
  return failure.SystemCode() != 0 ? wcx::kCreateFailed : wcx::kBadData;
}

// Removes the files moved into an archive, then the selected folders they
// leave empty, deepest first. False, after telling which, when one stays.
bool RemoveMovedSources(const std::vector<NativeString>& files, const NativeString& sourceFolder,
                        const std::vector<NativeString>& items) {
  bool removed = true;
  for (const NativeString& file : files) {
    std::error_code failure;
    if (!std::filesystem::remove(std::filesystem::path(file), failure) && failure) {
      TellUser(text::kPackedNotRemoved + Utf8FromNative(file) + " (" + failure.message() + ")");
      removed = false;
    }
  }
  std::vector<NativeString> folders;
  for (const NativeString& item : items) {
    NativeString path = sourceFolder;
    if (!path.empty() && !IsNativeSeparator(path.back())) path += kNativeSeparator;
    path += item;
    while (!path.empty() && IsNativeSeparator(path.back())) path.pop_back();
    std::error_code failure;
    if (std::filesystem::is_directory(std::filesystem::path(path), failure)) folders.push_back(path);
  }
  std::sort(folders.begin(), folders.end(), [](const NativeString& a, const NativeString& b) { return a.size() > b.size(); });
  for (const NativeString& folder : folders) {
    std::error_code failure;
    std::filesystem::remove(std::filesystem::path(folder), failure);  // stays when not empty, as it should
  }
  return removed;
}

// A new archive's progress for the file manager: each file's bytes as they
// are copied into it.
class PackingProgress final : public PackProgress {
 public:
  explicit PackingProgress(const Callbacks& callbacks) : callbacks_(callbacks) {}
  bool Copied(const NativeString& file, int64_t bytes) override { return callbacks_.Tell(file, bytes); }

 private:
  const Callbacks& callbacks_;
};

int PackNew(const NativeString& packedFile, const NativeString& sourceFolder, const std::vector<NativeString>& items,
            int flags, const Callbacks& callbacks) {
  PackingProgress progress(callbacks);
  const PackSummary packed = PackSelection(sourceFolder, items, packedFile, progress);
  if (packed.cancelled) return wcx::kAborted;
  if ((flags & wcx::kPackMoveFiles) != 0 && !RemoveMovedSources(packed.packed, sourceFolder, items)) {
    return wcx::kWriteFailed;
  }
  return wcx::kOk;
}

// An edit's progress for the file manager. Adding, it counts the bytes of
// the files it handed over while the edit writes the whole new archive, so
// the archive's bytes are told in that measure and its bar ends full.
// Deleting, the share of the new archive written is told as a percentage
// (-1 to -100), which the interface allows: Double Commander 1.0 divides a
// byte count by a total of bytes it never counted for a deletion, and
// fails.
class EditProgress final : public EditObserver {
 public:
  // `managerTotal` in bytes, or nothing to tell percentages.
  EditProgress(const Callbacks& callbacks, NativeString shown, std::optional<int64_t> managerTotal)
      : callbacks_(callbacks), shown_(std::move(shown)), managerTotal_(managerTotal) {}

  void Begin(int64_t totalBytes) override { archiveTotal_ = totalBytes; }
  bool Written(int64_t bytes) override {
    written_ += bytes;
    if (!managerTotal_) {
      const int64_t percent = archiveTotal_ > 0 ? written_ * 100 / archiveTotal_ : 100;
      return callbacks_.Tell(shown_, -std::max<int64_t>(percent, 1));
    }
    const int64_t told = archiveTotal_ > 0 ? written_ * *managerTotal_ / archiveTotal_ : 0;
    const int64_t step = told - told_;
    told_ = told;
    return callbacks_.Tell(shown_, step);
  }

 private:
  const Callbacks& callbacks_;
  const NativeString shown_;
  const std::optional<int64_t> managerTotal_;
  int64_t archiveTotal_ = 0;
  int64_t written_ = 0;
  int64_t told_ = 0;
};

// The path of an archive's folder as an edit takes it: UTF-8, "\" between folders.
std::string ArchiveFolderOf(const NativeString& subPath) {
  std::string folder = Utf8FromNative(subPath);
  std::replace(folder.begin(), folder.end(), '/', '\\');
  return folder;
}

// Adds the selection to the existing archive in place, or replaces its
// files of the same names.
int PackInto(const NativeString& packedFile, const NativeString& subPath, const NativeString& sourceFolder,
             const std::vector<NativeString>& items, int flags, const Callbacks& callbacks) {
  EditObserver notes;
  std::vector<AddedFile> files;
  if ((flags & wcx::kPackSavePaths) != 0) {
    files = FilesToAdd(sourceFolder, items, ArchiveFolderOf(subPath), notes);
  } else {
    // Without their paths, each item goes in under its own name.
    std::vector<NativeString> fullPaths;
    for (const NativeString& item : items) fullPaths.push_back(sourceFolder + item);
    files = FilesToAdd({}, fullPaths, ArchiveFolderOf(subPath), notes);
  }
  if (files.empty()) return wcx::kNoFiles;
  int64_t total = 0;
  for (const AddedFile& file : files) {
    std::error_code failure;
    const uintmax_t size = std::filesystem::file_size(std::filesystem::path(file.source), failure);
    if (!failure) total += static_cast<int64_t>(size);
  }
  EditProgress progress(callbacks, packedFile, total);
  if (EditArchive(packedFile, ArchiveChanges{files, {}}, progress).cancelled) return wcx::kAborted;
  if ((flags & wcx::kPackMoveFiles) != 0) {
    std::vector<NativeString> sources;
    for (const AddedFile& file : files) sources.push_back(file.source);
    if (!RemoveMovedSources(sources, sourceFolder, items)) return wcx::kWriteFailed;
  }
  return wcx::kOk;
}

int Pack(const NativeString& packedFile, const NativeString& subPath, const NativeString& sourceFolder,
         const std::vector<NativeString>& items, int flags) {
  if ((flags & wcx::kPackEncrypt) != 0) return wcx::kNotSupported;
  if (items.empty()) return wcx::kNoFiles;
  const Callbacks callbacks = packingCallbacks;
  NativeString source = sourceFolder;
  if (!source.empty() && !IsNativeSeparator(source.back())) source += kNativeSeparator;
  try {
    // A file manager asks to pack into an archive that exists when the user
    // copies into it or picks its name: that archive is changed, never made
    // anew.
    std::error_code failure;
    if (std::filesystem::exists(std::filesystem::path(packedFile), failure) || !subPath.empty()) {
      return PackInto(packedFile, subPath, source, items, flags, callbacks);
    }
    return PackNew(packedFile, source, items, flags, callbacks);
  } catch (const Error& failure) {
    return Refused(packedFile, failure);
  } catch (const std::bad_alloc&) {
    return wcx::kNoMemory;
  }
}

// The key under which a Windows disk takes two paths for one.
std::string PathKey(const NativeString& path) {
  std::string utf8 = Utf8FromNative(path);
  std::replace(utf8.begin(), utf8.end(), '/', '\\');
  std::optional<std::string> cp1251 = ExactCp1251FromUtf8(utf8);
  return cp1251 ? CaseKey(*cp1251) : utf8;
}

// The edit's patterns for a delete list. A file goes by its path. A folder,
// given as "folder\*.*", goes whole: as a chained block (with the blocks
// below it) where the archive has a block of that path, and as the entries
// whose names hold it as a folder where it has such.
std::vector<std::string> DeletionOf(const PluginArchive& archive, const std::vector<NativeString>& items) {
  std::vector<std::string> patterns;
  for (NativeString item : items) {
    std::replace_if(item.begin(), item.end(), IsNativeSeparator, kNativeSeparator);
    NativeString allInFolder = NativeFromUtf8("*.*");
    allInFolder.insert(allInFolder.begin(), kNativeSeparator);
    const bool folder = item.size() > allInFolder.size() && item.ends_with(allInFolder);
    if (!folder) {
      patterns.push_back(Utf8FromNative(item));
      continue;
    }
    item.resize(item.size() - allInFolder.size());
    const std::string key = PathKey(item);
    bool block = false;
    bool below = false;
    for (const ListedItem& listed : archive.Items()) {
      block = block || (!listed.block.empty() && PathKey(listed.block) == key);
      below = below || (!listed.folder && PathKey(listed.path).starts_with(key + "\\"));
    }
    const std::string shown = Utf8FromNative(item);
    if (block || !below) patterns.push_back(shown);
    if (below) patterns.push_back(shown + "\\*");
  }
  return patterns;
}

int Delete(const NativeString& packedFile, const std::vector<NativeString>& items) {
  if (items.empty()) return wcx::kNoFiles;
  const Callbacks callbacks = packingCallbacks;
  try {
    EditProgress progress(callbacks, packedFile, std::nullopt);
    const ArchiveChanges changes{{}, DeletionOf(PluginArchive(packedFile), items)};
    return EditArchive(packedFile, changes, progress).cancelled ? wcx::kAborted : wcx::kOk;
  } catch (const Error& failure) {
    return Refused(packedFile, failure);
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

// A failure that Open does not name leaves E_BAD_ARCHIVE.
wcx::Handle WCX_CALL OpenArchive(wcx::OpenArchiveData* data) {
  data->OpenResult = wcx::kBadArchive;
  return Guarded<wcx::Handle>(nullptr, [&] { return Open(NativeFromAnsi(data->ArcName), data->OpenResult); });
}

wcx::Handle WCX_CALL OpenArchiveW(wcx::OpenArchiveDataW* data) {
  data->OpenResult = wcx::kBadArchive;
  return Guarded<wcx::Handle>(nullptr, [&] { return Open(NativeFromWide(data->ArcName), data->OpenResult); });
}

int WCX_CALL ReadHeader(wcx::Handle archive, wcx::HeaderData* header) {
  return Guarded(wcx::kBadArchive, [&] { return ReadInto(archive, *header); });
}

int WCX_CALL ReadHeaderEx(wcx::Handle archive, wcx::HeaderDataEx* header) {
  return Guarded(wcx::kBadArchive, [&] { return ReadInto(archive, *header); });
}

int WCX_CALL ReadHeaderExW(wcx::Handle archive, wcx::HeaderDataExW* header) {
  return Guarded(wcx::kBadArchive, [&] { return ReadInto(archive, *header); });
}

int WCX_CALL ProcessFile(wcx::Handle archive, int operation, char* destPath, char* destName) {
  return Guarded(wcx::kBadData,
                 [&] { return Process(archive, operation, NativeFromAnsi(destPath), NativeFromAnsi(destName)); });
}

int WCX_CALL ProcessFileW(wcx::Handle archive, int operation, wcx::WideChar* destPath, wcx::WideChar* destName) {
  return Guarded(wcx::kBadData,
                 [&] { return Process(archive, operation, NativeFromWide(destPath), NativeFromWide(destName)); });
}

int WCX_CALL CloseArchive(wcx::Handle handle) {
  return Guarded(wcx::kCloseFailed, [&] {
    OpenedArchive* archive = Opened(handle);
    if (archive == nullptr) return wcx::kBadArchive;
    {
      std::lock_guard lock(guard);
      openArchives.erase(archive);
    }
    delete archive;
    return wcx::kOk;
  });
}

// One file per archive: there are no volumes to ask for.
void WCX_CALL SetChangeVolProc(wcx::Handle, wcx::ChangeVolProc) {}
void WCX_CALL SetChangeVolProcW(wcx::Handle, wcx::ChangeVolProcW) {}

void WCX_CALL SetProcessDataProc(wcx::Handle archive, wcx::ProcessDataProc callback) {
  Guarded([&] { SetProgressCallback(archive, callback); });
}

void WCX_CALL SetProcessDataProcW(wcx::Handle archive, wcx::ProcessDataProcW callback) {
  Guarded([&] { SetProgressCallback(archive, callback); });
}

// The data of an entry is stored as it is, so a search for text inside
// the archive's files finds what is there.
int WCX_CALL GetPackerCaps() {
  return wcx::kCapsNew | wcx::kCapsModify | wcx::kCapsMultiple | wcx::kCapsDelete | wcx::kCapsByContent |
         wcx::kCapsSearchText;
}

// Every state lives in its handle or on its thread.
int WCX_CALL GetBackgroundFlags() { return wcx::kBackgroundUnpack | wcx::kBackgroundPack; }

int WCX_CALL PackFiles(char* packedFile, char* subPath, char* srcPath, char* addList, int flags) {
  return Guarded(wcx::kBadData, [&] {
    return Pack(NativeFromAnsi(packedFile), NativeFromAnsi(subPath), NativeFromAnsi(srcPath),
                SelectedItems<char>(addList, NativeFromAnsi), flags);
  });
}

int WCX_CALL PackFilesW(wcx::WideChar* packedFile, wcx::WideChar* subPath, wcx::WideChar* srcPath,
                        wcx::WideChar* addList, int flags) {
  return Guarded(wcx::kBadData, [&] {
    return Pack(NativeFromWide(packedFile), NativeFromWide(subPath), NativeFromWide(srcPath),
                SelectedItems<wcx::WideChar>(addList, NativeFromWide), flags);
  });
}

int WCX_CALL DeleteFiles(char* packedFile, char* deleteList) {
  return Guarded(wcx::kBadData, [&] {
    return Delete(NativeFromAnsi(packedFile), SelectedItems<char>(deleteList, NativeFromAnsi));
  });
}

int WCX_CALL DeleteFilesW(wcx::WideChar* packedFile, wcx::WideChar* deleteList) {
  return Guarded(wcx::kBadData, [&] {
    return Delete(NativeFromWide(packedFile), SelectedItems<wcx::WideChar>(deleteList, NativeFromWide));
  });
}

// Double Commander's extension interface: only its message box is kept.
void WCX_CALL ExtensionInitialize(wcx::ExtensionStartupInfo* startupInfo) {
  constexpr size_t kNeeded = offsetof(wcx::ExtensionStartupInfo, MessageBox) + sizeof(wcx::MessageBoxProc);
  if (startupInfo != nullptr && startupInfo->StructSize >= kNeeded) {
    UseFileManagerMessageBox(startupInfo->MessageBox);
  }
}

int WCX_CALL CanYouHandleThisFile(char* fileName) {
  return Guarded(0, [&] { return CanHandle(NativeFromAnsi(fileName)) ? 1 : 0; });
}

int WCX_CALL CanYouHandleThisFileW(wcx::WideChar* fileName) {
  return Guarded(0, [&] { return CanHandle(NativeFromWide(fileName)) ? 1 : 0; });
}
