#include <windows.h>

#include <algorithm>
#include <atomic>

#include "io/Error.h"
#include "io/FileSystem.h"
#include "io/Interrupt.h"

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

NativeString FolderOf(const NativeString& path) {
  size_t separator = path.find_last_of(L"\\/");
  return separator == NativeString::npos ? L"." : path.substr(0, separator);
}

// The temporary file being written, for the console control handler, which
// runs on a thread of its own. The file is opened with delete sharing, so
// deleting it there succeeds while the main thread still holds it.
wchar_t g_temporaryPath[2 * MAX_PATH];
std::atomic<bool> g_temporaryActive{false};

BOOL WINAPI RemoveTemporaryOnControl(DWORD) {
  if (g_temporaryActive) DeleteFileW(g_temporaryPath);
  return FALSE;  // let the default handler end the process
}

// An antivirus or a search indexer opens a file right after it was written,
// and the game holds its files while it runs; meanwhile renaming over the
// file, or removing it, is refused with one of these.
bool IsRefusalWhileHeld(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Calls `attempt` until it succeeds, fails otherwise than as for a held file,
// `hopeless` says that waiting cannot help, or about 2 seconds have passed:
// a scanner lets go within that, a running program does not. The pauses
// start short, so a moment's hold costs a moment. On failure GetLastError
// tells the last attempt's error.
template <typename Attempt, typename Hopeless>
bool TryWhileHeld(Attempt&& attempt, Hopeless&& hopeless) {
  constexpr ULONGLONG kLimit = 2000;
  const ULONGLONG start = GetTickCount64();
  DWORD pause = 4;
  for (;;) {
    if (attempt()) return true;
    const DWORD error = GetLastError();
    const ULONGLONG waited = GetTickCount64() - start;
    if (!IsRefusalWhileHeld(error) || waited >= kLimit || hopeless(error)) {
      SetLastError(error);
      return false;
    }
    Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause, kLimit - waited)));
    pause = std::min<DWORD>(pause * 2, 250);
  }
}

// Access to a folder or a read-only file is denied for good: no wait.
bool IsFolderOrReadOnly(const NativeString& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0;
}

class WinReadableFile final : public ReadableFile {
 public:
  explicit WinReadableFile(HANDLE handle) : handle_(handle) {}
  ~WinReadableFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }

  void Seek(int64_t position) override {
    if (position < 0) throw Error::Io(ERROR_NEGATIVE_SEEK);
    LARGE_INTEGER distance;
    distance.QuadPart = position;
    if (!SetFilePointerEx(handle_, distance, nullptr, FILE_BEGIN)) ThrowLastError();
  }

  size_t Read(void* buffer, size_t count) override {
    size_t done = 0;
    while (done < count) {
      DWORD want = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30));
      DWORD got = 0;
      if (!ReadFile(handle_, static_cast<char*>(buffer) + done, want, &got, nullptr)) ThrowLastError();
      if (got == 0) break;
      done += got;
    }
    return done;
  }

  int64_t Position() override {
    LARGE_INTEGER zero{}, position;
    if (!SetFilePointerEx(handle_, zero, &position, FILE_CURRENT)) ThrowLastError();
    return position.QuadPart;
  }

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
};

class WinWritableFile final : public WritableFile {
 public:
  WinWritableFile(HANDLE handle, NativeString temporary, NativeString target)
      : handle_(handle), temporary_(std::move(temporary)), target_(std::move(target)) {
    if (temporary_.size() < sizeof g_temporaryPath / sizeof g_temporaryPath[0]) {
      wcscpy(g_temporaryPath, temporary_.c_str());
      g_temporaryActive = true;
    }
  }

  ~WinWritableFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    if (!committed_) {
      TryWhileHeld([&] { return DeleteFileW(temporary_.c_str()) != 0; }, [](DWORD) { return false; });
    }
    g_temporaryActive = false;
  }

  void Write(const void* buffer, size_t count) override {
    const char* bytes = static_cast<const char*>(buffer);
    while (count > 0) {
      DWORD put = 0;
      DWORD want = static_cast<DWORD>(std::min<size_t>(count, 1u << 30));
      if (!WriteFile(handle_, bytes, want, &put, nullptr)) ThrowLastError();
      bytes += put;
      count -= put;
    }
  }

  void Commit() override {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(handle)) ThrowLastError();
    const bool moved = TryWhileHeld(
        [&] { return MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0; },
        [&](DWORD error) { return error == ERROR_ACCESS_DENIED && IsFolderOrReadOnly(target_); });
    if (!moved) ThrowLastError();
    committed_ = true;
  }

 private:
  HANDLE handle_;
  NativeString temporary_;  // both in extended form where long
  NativeString target_;
  bool committed_ = false;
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

  // Always under a temporary name renamed over the target: Windows has no
  // unnamed file to link, so whether the target exists changes nothing.
  std::unique_ptr<WritableFile> CreateReplacement(const NativeString& target, bool) override {
    NativeString folder = FolderOf(target);
    for (;;) {
      unsigned number = (GetCurrentProcessId() * 7919u + ++counter_) & 0xFFFFFu;
      wchar_t name[16];
      swprintf(name, 16, L"\\~kv%05X.tmp", number);
      NativeString temporary = ExtendedPath(folder + name);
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
  unsigned counter_ = 0;
};

}  // namespace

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

void InstallInterruptCleanup() { SetConsoleCtrlHandler(RemoveTemporaryOnControl, TRUE); }

}  // namespace kvfs
