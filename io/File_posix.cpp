#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits.h>
#include <time.h>

#include <mutex>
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

// Maps errno onto the Windows system codes that the run's texts are keyed by.
int SystemCodeFromErrno(int error, const std::string& path) {
  switch (error) {
    case ENOENT: return IsDirectory(FolderHolding(path)) ? code::kFileNotFound : code::kPathNotFound;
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

// The temporary files in being, so that an interrupt can remove them: a run
// with several writers has a file for each writer and for each entry copied
// but not yet published. Plain storage and lock-free flags: the signal
// handler reads them without locks. A slot is claimed (1), filled, then
// shown to the handler (2). A name is removed only while it names the file
// itself: an unnamed file is remembered under its name before it is linked
// there, when the name may still be another's.
struct TemporarySlot {
  std::atomic<int> state{0};
  char path[PATH_MAX];
  dev_t device;
  ino_t inode;
};
constexpr int kTemporarySlots = 128;
TemporarySlot g_temporaries[kTemporarySlots];

// The slot that remembers `path` as the name of the open file `fd`, or -1
// when every slot is taken (the file is then not removed by an interrupt).
int RememberTemporary(const std::string& path, int fd) {
  struct stat info;
  if (path.size() >= sizeof g_temporaries[0].path || fstat(fd, &info) != 0) return -1;
  for (int slot = 0; slot < kTemporarySlots; ++slot) {
    int free = 0;
    if (g_temporaries[slot].state.compare_exchange_strong(free, 1)) {
      std::memcpy(g_temporaries[slot].path, path.c_str(), path.size() + 1);
      g_temporaries[slot].device = info.st_dev;
      g_temporaries[slot].inode = info.st_ino;
      g_temporaries[slot].state.store(2);
      return slot;
    }
  }
  return -1;
}

void ForgetTemporary(int slot) {
  if (slot >= 0) g_temporaries[slot].state.store(0);
}

extern "C" void RemoveTemporaryAndDie(int signal) {
  RemoveTemporaryFiles();
  std::signal(signal, SIG_DFL);
  raise(signal);
}

// The archive is read by position (pread), so its position is ours alone,
// and writers may read it by position from other threads meanwhile.
// The directory's small fields (a byte, a name, a number) are served from a
// window of the file read ahead at once: a run would otherwise spend several
// system calls on every entry. Larger reads, the entries' data, go straight
// to the file, so the window never holds more than one stretch of directory.
class PosixReadableFile final : public ReadableFile {
 public:
  PosixReadableFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixReadableFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  void Seek(int64_t position) override {
    if (position < 0) throw Error::Io(code::kNegativeSeek);
    position_ = position;
  }

  size_t Read(void* buffer, size_t count) override {
    if (count == 0) return 0;
    if (count > kSmallRead) {
      size_t done = ReadAt(position_, buffer, count);
      position_ += static_cast<int64_t>(done);
      return done;
    }
    if (position_ < windowStart_ || position_ + static_cast<int64_t>(count) > windowStart_ + windowLength_) {
      // A read that reaches past the end of the file finds it at the end here
      // too, so it never costs more than one read.
      window_.resize(kWindow);
      windowStart_ = position_;
      windowLength_ = static_cast<int64_t>(ReadAt(position_, window_.data(), window_.size()));
    }
    size_t available = static_cast<size_t>(std::max<int64_t>(0, windowStart_ + windowLength_ - position_));
    size_t done = std::min(count, available);
    std::memcpy(buffer, window_.data() + (position_ - windowStart_), done);
    position_ += static_cast<int64_t>(done);
    return done;
  }

  size_t ReadAt(int64_t position, void* buffer, size_t count) override {
    if (position < 0) throw Error::Io(code::kNegativeSeek);
    size_t done = 0;
    while (done < count) {
      ssize_t got = ::pread(fd_, static_cast<char*>(buffer) + done, count - done,
                            static_cast<off_t>(position + static_cast<int64_t>(done)));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) ThrowErrno(path_);
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    return done;
  }

  int64_t Position() override { return position_; }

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
  static constexpr size_t kSmallRead = 1024;
  static constexpr size_t kWindow = 64 * 1024;

  int fd_;
  std::string path_;
  int64_t position_ = 0;
  std::vector<char> window_;
  int64_t windowStart_ = 0;
  int64_t windowLength_ = 0;
};

// Names need not be secret, only unlikely to meet another's: a counter
// seeded by the process and the time, mixed (splitmix64); writers on several
// threads draw from it at once.
uint64_t NextTemporaryBits() {
  static std::atomic<uint64_t> counter = [] {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (uint64_t(getpid()) << 32) ^ uint64_t(now.tv_nsec) ^ (uint64_t(now.tv_sec) << 20);
  }();
  uint64_t bits = counter.fetch_add(0x9E3779B97F4A7C15ull) + 0x9E3779B97F4A7C15ull;
  bits = (bits ^ (bits >> 30)) * 0xBF58476D1CE4E5B9ull;
  bits = (bits ^ (bits >> 27)) * 0x94D049BB133111EBull;
  return bits ^ (bits >> 31);
}

// Calls `create` with fresh temporary names in `folder` until it succeeds,
// and returns that name. A failure other than a name already taken is the
// failure of `target`.
template <typename Create>
std::string AtTemporaryName(const std::string& folder, const std::string& target, Create&& create) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = folder + "/.kvfsXXXXXX";
  const size_t letters = name.size() - 6;
  for (int attempt = 0;; ++attempt) {
    uint64_t bits = NextTemporaryBits();
    for (size_t i = 0; i < 6; ++i, bits >>= 6) name[letters + i] = kLetters[bits % 62];
    if (create(name)) return name;
    if (errno != EEXIST || attempt == 1000) ThrowErrno(target);
  }
}

// The file systems, by device, that refused one of the faster ways of
// writing (an unnamed file, a copy in the kernel): their later files take
// the ordinary way at once. One command may write to several file systems,
// and one that refuses says nothing of the others. While nothing has been
// refused, asking costs no system call. Writers on several threads ask and
// add at once, all of them at their first files.
class Refusals {
 public:
  bool CoverFolder(const std::string& folder) const {
    struct stat info;
    return Any() && stat(folder.c_str(), &info) == 0 && Covers(info.st_dev);
  }
  bool CoverFile(int fd) const {
    struct stat info;
    return Any() && fstat(fd, &info) == 0 && Covers(info.st_dev);
  }
  void AddFolder(const std::string& folder) {
    struct stat info;
    if (stat(folder.c_str(), &info) == 0) Add(info.st_dev);
  }
  void AddFile(int fd) {
    struct stat info;
    if (fstat(fd, &info) == 0) Add(info.st_dev);
  }

 private:
  // Asked for every file by every writer: a flag, not the lock.
  bool Any() const { return any_.load(std::memory_order_acquire); }
  bool Covers(dev_t device) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(devices_.begin(), devices_.end(), device) != devices_.end();
  }
  void Add(dev_t device) {
    std::lock_guard<std::mutex> lock(mutex_);
    devices_.push_back(device);
    any_.store(true, std::memory_order_release);
  }

  mutable std::mutex mutex_;
  std::vector<dev_t> devices_;
  std::atomic<bool> any_{false};
};

// The answers of a system or file system that cannot do what was asked,
// as opposed to a failure of the file being written.
bool IsRefusalOfKernelCopy(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}
bool IsRefusalOfUnnamedFile(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// Since Linux 6.10 an unnamed file may be linked by its descriptor alone
// (AT_EMPTY_PATH) by whoever opened it; before, that takes a privilege, and
// the file is linked through its /proc/self/fd entry, a longer lookup.
std::atomic<bool> g_linkByDescriptorRefused{false};

bool LinkUnnamed(int fd, const std::string& name) {
  if (!g_linkByDescriptorRefused.load(std::memory_order_relaxed)) {
    if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    // Refused, it says ENOENT (or EPERM): as for a missing folder, so the
    // other way tells which it was.
    if (errno != ENOENT && errno != EPERM) return false;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
  g_linkByDescriptorRefused.store(true, std::memory_order_relaxed);
  return true;
}

// A file being written: under a temporary name, renamed at its target when
// complete; or, where the system allows, an unnamed file (O_TMPFILE),
// linked at the target's name when complete, and where something is there
// already, linked under a temporary name beside the target and renamed over
// it. Either way the target never shows a part of the file, and an unnamed
// file disappears with the process, however it ends.
class PosixWritableFile final : public WritableFile {
 public:
  PosixWritableFile(int fd, std::string temporary, std::string target, Refusals& kernelCopyRefused)
      : fd_(fd), temporary_(std::move(temporary)), target_(std::move(target)), kernelCopyRefused_(kernelCopyRefused) {
    if (!temporary_.empty()) slot_ = RememberTemporary(temporary_, fd_);
  }

  ~PosixWritableFile() override {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temporary_.empty()) unlink(temporary_.c_str());
    ForgetTemporary(slot_);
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

  // Copies in the kernel where the file systems allow it. A refusal, even
  // after part of the entry was copied, leaves the rest to reading and
  // writing from where the kernel stopped.
  uint64_t CopyFrom(ReadableFile& source, int64_t position, uint64_t count) override {
    auto* posixSource = dynamic_cast<PosixReadableFile*>(&source);
    if (posixSource == nullptr || kernelCopyRefused_.CoverFile(fd_)) {
      return WritableFile::CopyFrom(source, position, count);
    }
    if (position < 0) throw Error::Io(code::kNegativeSeek);
    uint64_t copied = 0;
    while (copied < count) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(count - copied, 1u << 30));
      loff_t from = position + static_cast<int64_t>(copied);
      ssize_t got = copy_file_range(posixSource->Descriptor(), &from, fd_, nullptr, want, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && IsRefusalOfKernelCopy(errno)) {
        kernelCopyRefused_.AddFile(fd_);
        return copied + WritableFile::CopyFrom(source, position + static_cast<int64_t>(copied), count - copied);
      }
      if (got < 0) ThrowErrno(target_);
      if (got == 0) break;
      copied += static_cast<uint64_t>(got);
    }
    return copied;
  }

  // Gives the file the mode and, where allowed, the owner of the file it
  // will replace: a rename keeps the new file's own.
  void TakeOwnerAndModeOf(const struct stat& replaced) {
    // Only root may give a file away (EPERM otherwise): the new file then
    // stays this user's.
    const bool otherOwner = replaced.st_uid != geteuid() || replaced.st_gid != getegid();
    if (otherOwner && fchown(fd_, replaced.st_uid, replaced.st_gid) != 0 && errno != EPERM) ThrowErrno(target_);
    if (fchmod(fd_, replaced.st_mode & 07777) != 0) ThrowErrno(target_);
  }

  void Commit() override {
    if (temporary_.empty()) {
      LinkAtTarget();
    } else {
      CloseAndRename();
    }
  }

 private:
  void CloseAndRename() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) ThrowErrno(target_);
    if (rename(temporary_.c_str(), target_.c_str()) != 0) ThrowErrno(target_);
    committed_ = true;
  }

  // The unnamed file is linked while open (it has no other name to link
  // from), then closed. A close that fails (a network or quota file system
  // reports write errors there) takes the new target away again.
  void LinkAtTarget() {
    auto linkAs = [&](const std::string& name) { return LinkUnnamed(fd_, name); };
    if (!linkAs(target_)) {
      if (errno != EEXIST) ThrowErrno(target_);
      // Remembered before the link, so that an interrupt at no moment
      // leaves the name behind.
      temporary_ = AtTemporaryName(FolderHolding(target_), target_, [&](const std::string& name) {
        slot_ = RememberTemporary(name, fd_);
        if (linkAs(name)) return true;
        const int error = errno;
        ForgetTemporary(slot_);
        slot_ = -1;
        errno = error;
        return false;
      });
      CloseAndRename();
      return;
    }
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      int error = errno;
      unlink(target_.c_str());
      errno = error;
      ThrowErrno(target_);
    }
    committed_ = true;
  }

  int fd_;
  std::string temporary_;  // empty while the file has no name
  std::string target_;
  Refusals& kernelCopyRefused_;
  int slot_ = -1;  // of the temporary name, for an interrupt
  bool committed_ = false;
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

  // ntfs-3g opens, and renames over, a file by its short (8.3) name too,
  // which the folder's listing does not show. A name that may be short,
  // on a FUSE or NTFS mount, that reaches an item and is not listed (even
  // ignoring case, as some mounts list names), names the listed item of
  // that identity.
  std::optional<NativeString> OwnNameBehindAlias(const NativeString& path) override {
    constexpr unsigned long kFuse = 0x65735546, kNtfs = 0x5346544e;  // statfs's f_type
    const NativeString folderPath = FolderHolding(path);
    struct statfs system;
    struct stat reached;
    if (!MayBeShortName(path) || statfs(folderPath.c_str(), &system) != 0) return std::nullopt;
    const auto type = static_cast<unsigned long>(system.f_type);
    if ((type != kFuse && type != kNtfs) || stat(path.c_str(), &reached) != 0) return std::nullopt;
    const NativeString name = SplitPath(path).name;
    std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(folderPath.c_str()), closedir);
    if (!folder) return std::nullopt;
    while (const dirent* found = readdir(folder.get())) {
      if (strcasecmp(found->d_name, name.c_str()) == 0) return std::nullopt;
    }
    rewinddir(folder.get());
    while (const dirent* found = readdir(folder.get())) {
      struct stat info;
      if (fstatat(dirfd(folder.get()), found->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          info.st_dev == reached.st_dev && info.st_ino == reached.st_ino) {
        return NativeString(found->d_name);
      }
    }
    return std::nullopt;
  }

  std::vector<FolderItem> ListFolder(const NativeString& path) override {
    std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(path.c_str()), closedir);
    if (!folder) ThrowErrno(path);
    std::vector<FolderItem> items;
    for (;;) {
      errno = 0;
      const dirent* found = readdir(folder.get());
      if (found == nullptr) {
        if (errno != 0) ThrowErrno(path);
        return items;
      }
      std::string name = found->d_name;
      if (name == "." || name == "..") continue;
      struct stat info;
      if (fstatat(dirfd(folder.get()), found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) ThrowErrno(path + "/" + name);
      FolderItem item{name};
      if (S_ISLNK(info.st_mode)) {
        item.kind = FolderItem::Kind::Link;
      } else if (S_ISDIR(info.st_mode)) {
        item.kind = FolderItem::Kind::Folder;
      } else if (S_ISREG(info.st_mode)) {
        item.size = static_cast<uint64_t>(info.st_size);
      } else {
        item.kind = FolderItem::Kind::Other;
      }
      items.push_back(std::move(item));
    }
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

  // The target is resolved first, so a link to the archive keeps pointing
  // at it. No write permission for anyone is refused even for root, who may
  // write anything: the file was made read only on purpose.
  std::unique_ptr<WritableFile> CreateReplacementOf(const NativeString& target) override {
    std::unique_ptr<char, void (*)(void*)> resolved(realpath(target.c_str(), nullptr), free);
    if (!resolved) ThrowErrno(target);
    const std::string path = resolved.get();
    struct stat info;
    if (stat(path.c_str(), &info) != 0) ThrowErrno(path);
    if (!S_ISREG(info.st_mode) || (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      throw Error::Io(code::kAccessDenied);
    }
    if (access(path.c_str(), W_OK) != 0) ThrowErrno(path);
    std::unique_ptr<WritableFile> file = CreateUnpublished(path, FolderHolding(path));
    static_cast<PosixWritableFile&>(*file).TakeOwnerAndModeOf(info);
    return file;
  }

  // Files are created with mode 0666, so the system gives them the mode
  // (umask, default ACL) that any newly created file gets, in the one call
  // that creates them. They are written unnamed where the system allows: one
  // directory update (the link) instead of two (create, rename), and nothing
  // to clean up.
  std::unique_ptr<WritableFile> CreateUnpublished(const NativeString& target, const NativeString& folder) override {
    if (canLinkUnnamed_ && !unnamedFileRefused_.CoverFolder(folder)) {
      int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
      if (fd >= 0) return std::make_unique<PosixWritableFile>(fd, "", target, kernelCopyRefused_);
      if (!IsRefusalOfUnnamedFile(errno)) ThrowErrno(target);
      unnamedFileRefused_.AddFolder(folder);
    }
    int fd = -1;
    std::string temporary = AtTemporaryName(folder, target, [&](const std::string& name) {
      fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      return fd >= 0;
    });
    return std::make_unique<PosixWritableFile>(fd, temporary, target, kernelCopyRefused_);
  }

 private:
  // An unnamed file is linked through its /proc/self/fd entry: where /proc
  // is not mounted (some containers and chroots), every file takes a
  // temporary name.
  const bool canLinkUnnamed_ = access("/proc/self/fd", X_OK) == 0;
  Refusals unnamedFileRefused_;
  Refusals kernelCopyRefused_;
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

void RemoveTemporaryFiles() {
  // A name registered before its link may still be another file's: only
  // the file of the identity remembered is ours to remove.
  for (TemporarySlot& slot : g_temporaries) {
    struct stat info;
    if (slot.state.load() == 2 && lstat(slot.path, &info) == 0 && info.st_dev == slot.device &&
        info.st_ino == slot.inode) {
      unlink(slot.path);
    }
  }
}

void InstallInterruptCleanup() {
  std::signal(SIGINT, RemoveTemporaryAndDie);
  std::signal(SIGTERM, RemoveTemporaryAndDie);
  std::signal(SIGHUP, RemoveTemporaryAndDie);
}

}  // namespace kvfs
