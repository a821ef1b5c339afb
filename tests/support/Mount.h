#pragma once

// Mounts inside a test's own folder (POSIX systems, as root): a small
// tmpfs, or a folder seen read only elsewhere. A machine may refuse them;
// the tests then skip.

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace kvfs::test {

// A mount at a folder, taken down when the test ends.
class Mount {
 public:
  Mount() = default;
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  ~Mount() {
    if (!point_.empty()) umount2(point_.c_str(), MNT_DETACH);
  }
  // A tmpfs of `options` (e.g. "size=256k") at `point`; false when refused.
  bool Tmpfs(const std::filesystem::path& point, const std::string& options) {
    std::filesystem::create_directories(point);
    if (mount("kvfs-test", point.c_str(), "tmpfs", 0, options.c_str()) != 0) return Refused("tmpfs");
    point_ = point;
    return true;
  }
  // `source` seen read only at `point`.
  bool ReadOnlyBind(const std::filesystem::path& source, const std::filesystem::path& point) {
    std::filesystem::create_directories(point);
    if (mount(source.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0) return Refused("bind");
    point_ = point;
    if (mount(nullptr, point.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return Refused("read-only remount");
    }
    return true;
  }
  std::string why;

 private:
  bool Refused(const char* what) {
    why = std::string("this machine refuses a ") + what + " mount: " + std::strerror(errno);
    return false;
  }
  std::filesystem::path point_;
};

}  // namespace kvfs::test
