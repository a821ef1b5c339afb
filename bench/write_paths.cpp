// Where the time of writing many small files goes: writes N files of SIZE
// bytes into a fresh folder in one of several ways, to weigh the parts of
// kvfs's way of writing an entry against the plain way tar uses.
//
//   write_paths MODE FOLDER [N] [SIZE]
//
//   direct      open(O_CREAT|O_EXCL) the target, write, close      (like tar)
//   temp        open a temporary name, write, close, rename over the target
//   temp-stat   as temp, with a stat of the target first           (like kvfs)
//   temp-at     as temp-stat, by names relative to an open folder
//   unnamed     a stat of the target, open(FOLDER, O_TMPFILE), write, linkat
//               of /proc/self/fd/N at the target, close        (like kvfs now)
//
// FOLDER must exist and be empty. Prints the seconds taken.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::perror(what);
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: write_paths direct|temp|temp-stat|temp-at|unnamed FOLDER [N] [SIZE]\n");
    return 2;
  }
  std::string mode = argv[1], folder = argv[2];
  int count = argc > 3 ? std::atoi(argv[3]) : 20000;
  size_t size = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 4096;
  std::vector<char> data(size, 'x');
  int folderFd = open(folder.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
  Check(folderFd >= 0, "open folder");

  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    char name[32], temporary[32];
    std::snprintf(name, sizeof name, "file%05d.bin", i);
    std::snprintf(temporary, sizeof temporary, ".kvfs%06d", i);
    std::string target = folder + "/" + name, temporaryPath = folder + "/" + temporary;
    struct stat info;
    if (mode == "direct") {
      int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      Check(fd >= 0, "open");
      Check(write(fd, data.data(), size) == static_cast<ssize_t>(size), "write");
      Check(close(fd) == 0, "close");
    } else if (mode == "temp" || mode == "temp-stat") {
      if (mode == "temp-stat") stat(target.c_str(), &info);
      int fd = open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      Check(fd >= 0, "open");
      Check(write(fd, data.data(), size) == static_cast<ssize_t>(size), "write");
      Check(close(fd) == 0, "close");
      Check(rename(temporaryPath.c_str(), target.c_str()) == 0, "rename");
    } else if (mode == "temp-at") {
      fstatat(folderFd, name, &info, 0);
      int fd = openat(folderFd, temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      Check(fd >= 0, "open");
      Check(write(fd, data.data(), size) == static_cast<ssize_t>(size), "write");
      Check(close(fd) == 0, "close");
      Check(renameat(folderFd, temporary, folderFd, name) == 0, "rename");
    } else if (mode == "unnamed") {
      stat(target.c_str(), &info);
      int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
      Check(fd >= 0, "open");
      Check(write(fd, data.data(), size) == static_cast<ssize_t>(size), "write");
      char self[32];
      std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
      Check(linkat(AT_FDCWD, self, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0, "linkat");
      Check(close(fd) == 0, "close");
    } else {
      std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
      return 2;
    }
  }
  std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
  std::printf("%s %d files of %zu bytes: %.3f s\n", mode.c_str(), count, size, taken.count());
  close(folderFd);
  return 0;
}
