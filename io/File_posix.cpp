#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits.h>
#include <vector>

#include "io/Error.h"
#include "io/FileSystem.h"
#include "io/Interrupt.h"

namespace kvfs {

namespace {

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Maps errno onto the Windows system codes that the run's texts are keyed by.
int SystemCodeFromErrno(int error, const std::string& path) {
  switch (error) {
    case ENOENT: return IsDirectory(ParentOf(path)) ? code::kFileNotFound : code::kPathNotFound;
    case ENOTDIR: return code::kPathNotFound;
    case EMFILE:
    case ENFILE: return code::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR: return code::kAccessDenied;
    case EBADF: return code::kInvalidHandle;
    case ENOMEM: return code::kNotEnoughMemory;
    case EXDEV: return code::kNotSameDevice;
    case EROFS: return code::kWriteProtect;
    case ETXTBSY: return code::kSharingViolation;
    case EEXIST: return code::kAlreadyExists;
    case EINVAL: return code::kInvalidParameter;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return code::kDiskFull;
    case ENAMETOOLONG: return code::kFilenameTooLong;
    case ENOTEMPTY: return code::kDirNotEmpty;
    case EBUSY: return code::kBusy;
    case EIO: return code::kIoDevice;
    case ELOOP: return code::kCantResolveFilename;
    default: return code::kGeneralFailure;
  }
}

[[noreturn]] void ThrowErrno(const std::string& path) {
  throw Error::Io(SystemCodeFromErrno(errno, path));
}

// The temporary file being written, so that an interrupt can remove it.
// Plain storage: the signal handler reads it without locks.
char g_temporaryPath[PATH_MAX];
volatile sig_atomic_t g_temporaryActive = 0;

void RememberTemporary(const std::string& path) {
  if (path.size() < sizeof g_temporaryPath) {
    std::memcpy(g_temporaryPath, path.c_str(), path.size() + 1);
    g_temporaryActive = 1;
  }
}

void ForgetTemporary() { g_temporaryActive = 0; }

extern "C" void RemoveTemporaryAndDie(int signal) {
  if (g_temporaryActive) unlink(g_temporaryPath);
  std::signal(signal, SIG_DFL);
  raise(signal);
}

class PosixReadableFile final : public ReadableFile {
 public:
  PosixReadableFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixReadableFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  void Seek(int64_t position) override {
    if (position < 0) throw Error::Io(code::kNegativeSeek);
    if (lseek(fd_, position, SEEK_SET) < 0) ThrowErrno(path_);
  }

  size_t Read(void* buffer, size_t count) override {
    size_t done = 0;
    while (done < count) {
      ssize_t got = ::read(fd_, static_cast<char*>(buffer) + done, count - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) ThrowErrno(path_);
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    return done;
  }

  int64_t Position() override {
    off_t position = lseek(fd_, 0, SEEK_CUR);
    if (position < 0) ThrowErrno(path_);
    return position;
  }

  int64_t Size() override {
    struct stat info;
    if (fstat(fd_, &info) != 0) ThrowErrno(path_);
    return info.st_size;
  }

  FileIdentity Identity() override {
    struct stat info;
    if (fstat(fd_, &info) != 0) ThrowErrno(path_);
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  }

  void Close() override {
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) ThrowErrno(path_);
  }

  int Descriptor() const { return fd_; }

 private:
  int fd_;
  std::string path_;
};

class PosixWritableFile final : public WritableFile {
 public:
  PosixWritableFile(int fd, std::string temporary, std::string target)
      : fd_(fd), temporary_(std::move(temporary)), target_(std::move(target)) {
    RememberTemporary(temporary_);
  }

  ~PosixWritableFile() override {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) unlink(temporary_.c_str());
    ForgetTemporary();
  }

  void Write(const void* buffer, size_t count) override {
    const char* bytes = static_cast<const char*>(buffer);
    while (count > 0) {
      ssize_t put = ::write(fd_, bytes, count);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) ThrowErrno(target_);
      bytes += put;
      count -= static_cast<size_t>(put);
    }
  }

  // Copies in the kernel where the file systems allow it.
  uint64_t CopyFrom(ReadableFile& source, uint64_t count) override {
    auto* posixSource = dynamic_cast<PosixReadableFile*>(&source);
    if (posixSource == nullptr || !kernelCopy_) return WritableFile::CopyFrom(source, count);
    uint64_t copied = 0;
    while (copied < count) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(count - copied, 1u << 30));
      ssize_t got = copy_file_range(posixSource->Descriptor(), nullptr, fd_, nullptr, want, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        kernelCopy_ = false;
        return WritableFile::CopyFrom(source, count);
      }
      if (got < 0) ThrowErrno(target_);
      if (got == 0) break;
      copied += static_cast<uint64_t>(got);
    }
    return copied;
  }

  void Commit() override {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) ThrowErrno(target_);
    if (rename(temporary_.c_str(), target_.c_str()) != 0) ThrowErrno(target_);
    committed_ = true;
  }

 private:
  int fd_;
  std::string temporary_;
  std::string target_;
  bool committed_ = false;
  bool kernelCopy_ = true;
};

class PosixFileSystem final : public FileSystem {
 public:
  bool FolderExists(const NativeString& path) override { return IsDirectory(path); }

  bool CreateFolder(const NativeString& path) override { return mkdir(path.c_str(), 0777) == 0; }

  bool FileExists(const NativeString& path) override {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
  }

  std::optional<FileIdentity> Identify(const NativeString& path) override {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  }

  std::unique_ptr<ReadableFile> OpenForReading(const NativeString& path) override {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) ThrowErrno(path);
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
      ::close(fd);
      throw Error::Io(code::kAccessDenied);
    }
    return std::make_unique<PosixReadableFile>(fd, path);
  }

  std::unique_ptr<WritableFile> CreateReplacement(const NativeString& target) override {
    std::string pattern = ParentOf(target) + "/.kvfsXXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) ThrowErrno(target);
    // mkstemp makes the file 0600; give it the mode a newly created file gets.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    return std::make_unique<PosixWritableFile>(fd, name.data(), target);
  }
};

}  // namespace

FileSystem& SystemFileSystem() {
  static PosixFileSystem system;
  return system;
}

NativeString FullPath(const NativeString& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> cwd(PATH_MAX);
  if (getcwd(cwd.data(), cwd.size()) == nullptr) ThrowErrno(".");
  std::string base = cwd.data();
  return base == "/" ? "/" + path : base + "/" + path;
}

void InstallInterruptCleanup() {
  std::signal(SIGINT, RemoveTemporaryAndDie);
  std::signal(SIGTERM, RemoveTemporaryAndDie);
  std::signal(SIGHUP, RemoveTemporaryAndDie);
}

}  // namespace kvfs
