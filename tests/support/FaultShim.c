/* LD_PRELOAD shim: faults of the C library's calls that no disk at hand
   produces on demand, for the tests to run kvfs (or themselves) under.
   Each fault is off unless its variable is set to something other than ""
   or "0"; the faults of files look only at files below KVFS_FAULT_UNDER.

     KVFS_FAULT_NO_TMPFILE=1      open(..., O_TMPFILE) is refused (EOPNOTSUPP),
                                  as by a file system without unnamed files
     KVFS_FAULT_UNDER=DIR         the folder whose files the faults below hit
     KVFS_FAULT_CLOSE=1           close of a file open for writing fails with
                                  EIO (after closing it), as on network and
                                  quota file systems
     KVFS_FAULT_LINK=1            linkat to a name below DIR fails with ENOSPC
     KVFS_FAULT_PARTIAL_COPY=N    the first copy_file_range into a file copies
                                  at most N bytes; every later one fails with
                                  EXDEV
     KVFS_FAULT_STOP_AT_COPY=N    the N-th copy of data into a file (a
                                  copy_file_range or a write) stops the
                                  process (SIGSTOP) before copying */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static long Setting(const char* name) {
  const char* value = getenv(name);
  return value == NULL || value[0] == '\0' ? 0 : strtol(value, NULL, 10);
}

static int IsPathUnder(const char* path) {
  const char* folder = getenv("KVFS_FAULT_UNDER");
  if (folder == NULL || folder[0] == '\0') return 0;
  size_t length = strlen(folder);
  return strncmp(path, folder, length) == 0 && path[length] == '/';
}

/* A regular file below the folder, open for writing (an unnamed file shows
   as "DIR/#inode (deleted)"). */
static int IsWrittenFileUnder(int fd) {
  char link[64], path[PATH_MAX];
  struct stat info;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, path, sizeof path - 1);
  if (length < 0) return 0;
  path[length] = '\0';
  return IsPathUnder(path);
}

static void* Next(const char* name) { return dlsym(RTLD_NEXT, name); }

static int OpenWith(const char* name, const char* path, int flags, va_list more) {
  mode_t mode = 0;
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) mode = va_arg(more, mode_t);
  if ((flags & O_TMPFILE) == O_TMPFILE && Setting("KVFS_FAULT_NO_TMPFILE")) {
    errno = EOPNOTSUPP;
    return -1;
  }
  int (*next)(const char*, int, ...) = Next(name);
  return next(path, flags, mode);
}

int open(const char* path, int flags, ...) {
  va_list more;
  va_start(more, flags);
  int fd = OpenWith("open", path, flags, more);
  va_end(more);
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list more;
  va_start(more, flags);
  int fd = OpenWith("open64", path, flags, more);
  va_end(more);
  return fd;
}

int close(int fd) {
  int (*next)(int) = Next("close");
  int failing = Setting("KVFS_FAULT_CLOSE") && IsWrittenFileUnder(fd);
  int result = next(fd);
  if (failing && result == 0) {
    errno = EIO;
    return -1;
  }
  return result;
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  int (*next)(int, const char*, int, const char*, int) = Next("linkat");
  if (Setting("KVFS_FAULT_LINK") && IsPathUnder(to)) {
    errno = ENOSPC;
    return -1;
  }
  return next(fromFolder, from, toFolder, to, flags);
}

static void CountCopy(int fd) {
  static long copies = 0;
  long stopAt = Setting("KVFS_FAULT_STOP_AT_COPY");
  if (stopAt > 0 && IsWrittenFileUnder(fd) && ++copies == stopAt) raise(SIGSTOP);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  ssize_t (*next)(int, const void*, size_t) = Next("write");
  CountCopy(fd);
  return next(fd, buffer, count);
}

ssize_t copy_file_range(int in, loff_t* inOffset, int out, loff_t* outOffset, size_t length, unsigned int flags) {
  static int copiedPart = 0;
  ssize_t (*next)(int, loff_t*, int, loff_t*, size_t, unsigned int) = Next("copy_file_range");
  CountCopy(out);
  long part = Setting("KVFS_FAULT_PARTIAL_COPY");
  if (part > 0 && IsWrittenFileUnder(out)) {
    if (copiedPart) {
      errno = EXDEV;
      return -1;
    }
    copiedPart = 1;
    if (length > (size_t)part) length = (size_t)part;
  }
  return next(in, inOffset, out, outOffset, length, flags);
}
