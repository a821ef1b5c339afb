/*
 * Gives each test a folder of its own and offers small helpers to write, read and list files by
 * path. The constructor creates the folder under a common root and the destructor removes it, so
 * handles to files inside should be closed first. ListTree yields sorted paths in one form, which
 * lets two trees be compared as plain vectors.
 */
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>

#include "tests/support/Process.h"

namespace kvfs::test {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  static std::atomic<unsigned> counter{0};
  static const fs::path root = [] {
    fs::path folder = ProgramFolder().parent_path() / "test-folders";
    fs::create_directories(folder);
    return folder;
  }();
  std::random_device random;
  for (;;) {
    fs::path candidate = root / ("kvfs-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
    // False means that the name already exists, so another is drawn; other failures throw.
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
}

TempFolder::~TempFolder() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

NativeString TempFolder::operator/(const std::string& relative) const {
  NativeString path = path_.native();
  // The slash put in front joins folder and name: with a backslash as separator, "B/missing/x"
  // adds "\B\missing\x".
  for (const NativeChar c : NativeFromUtf8("/" + relative)) path += c == '/' ? kNativeSeparator : c;
  return path;
}

fs::path PathOf(const NativeString& native) { return fs::path(native); }

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> ListTree(const fs::path& folder) {
  std::vector<std::string> found;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    std::string relative = Utf8FromNative(entry.path().lexically_relative(folder).native());
    std::replace(relative.begin(), relative.end(), '\\', '/');
    found.push_back(entry.is_directory() ? relative + "/" : relative);
  }
  // The iterator's order is unspecified; sorting makes listings comparable.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace kvfs::test
