#include <windows.h>

#include <algorithm>
#include <atomic>

#include "io/Error.h"
#include "io/FileSystem.h"
#include "io/Interrupt.h"
#include "io/WaitClock.h"

namespace kvfs {

namespace {

// Paths are at most 259 characters by the run's own rule, but a temporary
// name can make a path a few characters longer: such paths go to the system
// in the extended form, which has no MAX_PATH limit. A folder's path is
// limited to 247 characters in the ordinary form (room for a file name of
// 8.3 characters), so folders take the extended form from 248 on.
NativeString ExtendedPath(const NativeString& path, size_t ordinaryLimit = MAX_PATH) {
  if (path.size() < ordinaryLimit || path.rfind(L"\\\\?\\", 0) == 0) return path;
  if (path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + path.substr(2);
  return L"\\\\?\\" + path;
}

[[noreturn]] void ThrowLastError() { throw Error::Io(static_cast<int>(GetLastError())); }

// The temporary files in being, for the console control handler, which
// runs on a thread of its own: a run with several writers has a file for
// each writer and for each entry copied but not yet published. A slot is
// claimed (1), filled, then shown to the handler (2). The files are opened
// with delete sharing, so deleting them there succeeds while a writer still
// holds one.
struct TemporarySlot {
  std::atomic<int> state{0};
  wchar_t path[2 * MAX_PATH];
};
constexpr int kTemporarySlots = 128;
TemporarySlot g_temporaries[kTemporarySlots];

// The slot that remembers `path`, or -1 when every slot is taken (the file
// is then not removed by Ctrl+C).
int RememberTemporary(const NativeString& path) {
  if (path.size() >= sizeof g_temporaries[0].path / sizeof(wchar_t)) return -1;
  for (int slot = 0; slot < kTemporarySlots; ++slot) {
    int free = 0;
    if (g_temporaries[slot].state.compare_exchange_strong(free, 1)) {
      wcscpy(g_temporaries[slot].path, path.c_str());
      g_temporaries[slot].state.store(2);
      return slot;
    }
  }
  return -1;
}

void ForgetTemporary(int slot) {
  if (slot >= 0) g_temporaries[slot].state.store(0);
}

BOOL WINAPI RemoveTemporaryOnControl(DWORD) {
  RemoveTemporaryFiles();
  return FALSE;  // let the default handler end the process
}

// An antivirus or a search indexer opens a file right after it was written,
// and the game holds its files while it runs; meanwhile renaming over the
// file, or removing it, is refused with one of these.
bool IsRefusalWhileHeld(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// How long a refusal is waited out. A program that holds an existing file
// (the game while it runs) does not let go soon, so a target held is waited
// for a moment only. A file just written is held by a scanner, which reads
// it whole first: Windows' own scanner lets go within a second or two,
// others take tens of seconds on a large file. So a new file held is
// waited for 10 s, and 1 s more for each 4 MiB it holds (a slow scanner's
// pace), up to 2 minutes. A temporary file that is to be removed costs
// nothing if it stays: its removal waits a moment only.
constexpr ULONGLONG kMomentLimit = 2000;
constexpr ULONGLONG kNewFileHeldLimit = 10000;
constexpr ULONGLONG kNewFileHeldPer4MiB = 1000;
constexpr ULONGLONG kNewFileHeldLongest = 120000;

ULONGLONG NewFileHeldLimit(uint64_t size) {
  return std::min(kNewFileHeldLimit + (size >> 22) * kNewFileHeldPer4MiB, kNewFileHeldLongest);
}

// Whether another program holds the file without sharing its deletion, so
// that it can be neither renamed nor removed.
bool IsHeldByAnother(const NativeString& path) {
  HANDLE handle = CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

class SystemWaitClock final : public WaitClock {
 public:
  uint64_t Milliseconds() override { return GetTickCount64(); }
  void Pause(uint32_t milliseconds) override { Sleep(milliseconds); }
};

// The clock of every wait below: the system's, unless a test put its own
// in place (UseWaitClock).
SystemWaitClock g_systemWaitClock;
std::atomic<WaitClock*> g_waitClock{&g_systemWaitClock};

// Calls `attempt` until it succeeds, fails otherwise than as for a held
// file, or has been refused for as long as `limitFor(error)` allows (in
// milliseconds; 0 when waiting cannot help). The pauses start short, so a
// moment's hold costs a moment. On failure GetLastError tells the last
// attempt's error.
template <typename Attempt, typename LimitFor>
bool TryWhileHeld(Attempt&& attempt, LimitFor&& limitFor) {
  WaitClock& clock = *g_waitClock.load();
  const ULONGLONG start = clock.Milliseconds();
  DWORD pause = 4;
  for (;;) {
    if (attempt()) return true;
    const DWORD error = GetLastError();
    const ULONGLONG waited = clock.Milliseconds() - start;
    const ULONGLONG limit = IsRefusalWhileHeld(error) ? limitFor(error) : 0;
    if (waited >= limit) {
      SetLastError(error);
      return false;
    }
    clock.Pause(static_cast<DWORD>(std::min<ULONGLONG>(pause, limit - waited)));
    pause = std::min<DWORD>(pause * 2, 250);
  }
}

// Access to a folder or a read-only file is denied for good: no wait.
bool IsFolderOrReadOnly(const NativeString& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0;
}

// The archive is read by position (an OVERLAPPED offset on every read), so
// its position is ours alone, and writers may read it by position from other
// threads meanwhile.
class WinReadableFile final : public ReadableFile {
 public:
  explicit WinReadableFile(HANDLE handle) : handle_(handle) {}
  ~WinReadableFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }

  void Seek(int64_t position) override {
    if (position < 0) throw Error::Io(ERROR_NEGATIVE_SEEK);
    position_ = position;
  }

  size_t Read(void* buffer, size_t count) override {
    size_t done = ReadAt(position_, buffer, count);
    position_ += static_cast<int64_t>(done);
    return done;
  }

  size_t ReadAt(int64_t position, void* buffer, size_t count) override {
    if (position < 0) throw Error::Io(ERROR_NEGATIVE_SEEK);
    size_t done = 0;
    while (done < count) {
      DWORD want = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30));
      DWORD got = 0;
      OVERLAPPED at{};
      const uint64_t offset = static_cast<uint64_t>(position) + done;
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      if (!ReadFile(handle_, static_cast<char*>(buffer) + done, want, &got, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) break;
        ThrowLastError();
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }

  int64_t Position() override { return position_; }

  int64_t Size() override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle_, &size)) ThrowLastError();
    return size.QuadPart;
  }

  FileIdentity Identity() override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle_, &info)) ThrowLastError();
    return {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  }

  void Close() override {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    if (handle != INVALID_HANDLE_VALUE && !CloseHandle(handle)) ThrowLastError();
  }

 private:
  HANDLE handle_;
  int64_t position_ = 0;
};

class WinWritableFile final : public WritableFile {
 public:
  WinWritableFile(HANDLE handle, NativeString temporary, NativeString target)
      : handle_(handle), temporary_(std::move(temporary)), target_(std::move(target)) {
    slot_ = RememberTemporary(temporary_);
  }

  ~WinWritableFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    if (!committed_) {
      TryWhileHeld([&] { return DeleteFileW(temporary_.c_str()) != 0; }, [](DWORD) { return kMomentLimit; });
    }
    ForgetTemporary(slot_);
  }

  void Write(const void* buffer, size_t count) override {
    const char* bytes = static_cast<const char*>(buffer);
    while (count > 0) {
      DWORD put = 0;
      DWORD want = static_cast<DWORD>(std::min<size_t>(count, 1u << 30));
      if (!WriteFile(handle_, bytes, want, &put, nullptr)) ThrowLastError();
      bytes += put;
      count -= put;
      size_ += put;
    }
  }

  // Commit replaces the existing target by ReplaceFileW, which gives the new
  // file the old one's attributes (`attributes`, as read before), security
  // and creation time.
  void ReplaceKeepingAttributes(DWORD attributes) {
    keepAttributes_ = true;
    attributes_ = attributes;
  }

  void Commit() override {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(handle)) ThrowLastError();
    if (keepAttributes_) {
      Replace();
      return;
    }
    const bool moved = TryWhileHeld(
        [&] { return MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0; },
        [&](DWORD error) -> ULONGLONG {
          if (error == ERROR_ACCESS_DENIED && IsFolderOrReadOnly(target_)) return 0;
          return IsHeldByAnother(temporary_) ? NewFileHeldLimit(size_) : kMomentLimit;
        });
    if (!moved) ThrowLastError();
    committed_ = true;
  }

 private:
  void Replace() {
    const DWORD flags = REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS;
    // A target held by another program is not handed to ReplaceFileW: Wine's
    // leaves a file "rf*.tmp" beside it on every refusal.
    const bool replaced = TryWhileHeld(
        [&] {
          if (IsHeldByAnother(target_)) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return false;
          }
          return ReplaceFileW(target_.c_str(), temporary_.c_str(), nullptr, flags, nullptr, nullptr) != 0;
        },
        [](DWORD) { return kMomentLimit; });
    if (replaced) {
      committed_ = true;
      // Wine's ReplaceFileW renames and leaves the attributes behind. The
      // archive is in place by then: attributes not set again are no
      // failure of the edit.
      constexpr DWORD kSettable = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE;
      if ((GetFileAttributesW(target_.c_str()) & kSettable) != (attributes_ & kSettable)) {
        SetFileAttributesW(target_.c_str(), attributes_ & kSettable);
      }
      return;
    }
    const DWORD error = GetLastError();
    // The old file was moved away but the new one not put in its place:
    // the new one, whole, is the archive now, wherever it stays.
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
      committed_ = true;
      if (!MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        throw Error::Io(static_cast<int>(error)).WithPath(Utf8FromNative(temporary_));
      }
      return;
    }
    SetLastError(error);
    ThrowLastError();
  }

  HANDLE handle_;
  NativeString temporary_;  // both in extended form where long
  NativeString target_;
  uint64_t size_ = 0;  // written so far
  int slot_ = -1;  // of the temporary, for Ctrl+C
  bool committed_ = false;
  bool keepAttributes_ = false;
  DWORD attributes_ = 0;
};

class WinFileSystem final : public FileSystem {
 public:
  bool FolderExists(const NativeString& path) override {
    DWORD attributes = GetFileAttributesW(ExtendedPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  bool CreateFolder(const NativeString& path) override {
    return CreateDirectoryW(ExtendedPath(path, MAX_PATH - 12).c_str(), nullptr) != 0;
  }

  bool FileExists(const NativeString& path) override {
    DWORD attributes = GetFileAttributesW(ExtendedPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  std::optional<FileIdentity> Identify(const NativeString& path) override {
    HANDLE handle = CreateFileW(ExtendedPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    BOOL known = GetFileInformationByHandle(handle, &info);
    CloseHandle(handle);
    if (!known) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  }

  // A name that may be short is looked up (only those: under Wine a lookup
  // of a name that does not exist costs a scan of the folder); the search
  // gives the long name of what it reaches.
  std::optional<NativeString> OwnNameBehindAlias(const NativeString& path) override {
    if (!MayBeShortName(path)) return std::nullopt;
    const NativeString name = SplitPath(path).name;
    WIN32_FIND_DATAW found;
    HANDLE search =
        FindFirstFileExW(ExtendedPath(path).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return std::nullopt;
    FindClose(search);
    if (CompareStringOrdinal(found.cFileName, -1, name.c_str(), -1, TRUE) == CSTR_EQUAL) return std::nullopt;
    return NativeString(found.cFileName);
  }

  std::vector<FolderItem> ListFolder(const NativeString& path) override {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(ExtendedPath(path + L"\\*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    std::vector<FolderItem> items;
    if (search == INVALID_HANDLE_VALUE) {
      // The root of a drive has no "." and "..": an empty one finds nothing.
      if (GetLastError() == ERROR_FILE_NOT_FOUND && FolderExists(path)) return items;
      ThrowLastError();
    }
    std::unique_ptr<void, decltype(&FindClose)> closer(search, FindClose);
    do {
      NativeString name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      FolderItem item{name};
      if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        item.kind = FolderItem::Kind::Link;
      } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        item.kind = FolderItem::Kind::Folder;
      } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
        item.kind = FolderItem::Kind::Other;
      } else {
        item.size = (uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
      }
      items.push_back(std::move(item));
    } while (FindNextFileW(search, &found));
    if (GetLastError() != ERROR_NO_MORE_FILES) ThrowLastError();
    return items;
  }

  std::unique_ptr<ReadableFile> OpenForReading(const NativeString& path) override {
    HANDLE handle = CreateFileW(ExtendedPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) ThrowLastError();
    return std::make_unique<WinReadableFile>(handle);
  }

  std::unique_ptr<WritableFile> CreateReplacementOf(const NativeString& target) override {
    const DWORD attributes = GetFileAttributesW(ExtendedPath(target).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) ThrowLastError();
    if ((attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
      throw Error::Io(code::kAccessDenied);
    }
    std::unique_ptr<WritableFile> file = CreateUnpublished(target, SplitPath(target).folder);
    static_cast<WinWritableFile&>(*file).ReplaceKeepingAttributes(attributes);
    return file;
  }

  // Always under a temporary name renamed over the target: Windows has no
  // unnamed file to link.
  std::unique_ptr<WritableFile> CreateUnpublished(const NativeString& target, const NativeString& folder) override {
    for (;;) {
      unsigned number = (GetCurrentProcessId() * 7919u + ++counter_) & 0xFFFFFu;
      wchar_t name[16];
      swprintf(name, 16, L"~kv%05X.tmp", number);
      const bool endsInSeparator = !folder.empty() && IsNativeSeparator(folder.back());
      NativeString temporary = ExtendedPath(folder + (endsInSeparator ? L"" : L"\\") + name);
      // Others may read it meanwhile, as a scanner does.
      HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        return std::make_unique<WinWritableFile>(handle, temporary, ExtendedPath(target));
      }
      DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) throw Error::Io(static_cast<int>(error));
    }
  }

 private:
  std::atomic<unsigned> counter_{0};  // writers on several threads make names
};

}  // namespace

void UseWaitClock(WaitClock* clock) { g_waitClock.store(clock != nullptr ? clock : &g_systemWaitClock); }

FileSystem& SystemFileSystem() {
  static WinFileSystem system;
  return system;
}

NativeString FullPath(const NativeString& path) {
  DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (length == 0) ThrowLastError();
  NativeString full(length, L'\0');
  length = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
  if (length == 0) ThrowLastError();
  full.resize(length);
  return full;
}

void RemoveTemporaryFiles() {
  for (TemporarySlot& slot : g_temporaries) {
    if (slot.state.load() == 2) DeleteFileW(slot.path);
  }
}

void InstallInterruptCleanup() { SetConsoleCtrlHandler(RemoveTemporaryOnControl, TRUE); }

}  // namespace kvfs
