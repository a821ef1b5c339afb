/* LD_PRELOAD shim: faults of the C library's calls that no disk at hand
   produces on demand, for the tests to run kvfs (or themselves) under.
   Each fault is off unless its variable is set to something other than ""
   or "0"; the faults of files look only at files below KVFS_FAULT_UNDER.

     KVFS_FAULT_NO_TMPFILE=1      open(..., O_TMPFILE) is refused (EOPNOTSUPP),
                                  as by a file system without unnamed files
     KVFS_FAULT_NO_TMPFILE_UNDER=DIR  the same, only for DIR and the folders
                                  below it, as for one file system of several
     KVFS_FAULT_LOG=FILE          each file made for writing is noted in FILE,
                                  a line each: "unnamed FOLDER" (O_TMPFILE),
                                  "refused FOLDER" (O_TMPFILE refused by the
                                  shim) or "named PATH" (O_CREAT)
     KVFS_FAULT_UNDER=DIR         the folder whose files the faults below hit
     KVFS_FAULT_CLOSE=1           close of a file open for writing fails with
                                  EIO (after closing it), as on network and
                                  quota file systems
     KVFS_FAULT_LINK=1            linkat to a name below DIR fails with ENOSPC
     KVFS_FAULT_LINK_BY_DESCRIPTOR=1  linkat of a descriptor alone
                                  (AT_EMPTY_PATH) fails with ENOENT, as
                                  kernels before 6.10 answer a caller
                                  without the privilege
     KVFS_FAULT_STOP_AT_TEMPORARY_LINK=1  the first linkat that gives a file
                                  a temporary name (.kvfs...) below DIR
                                  stops the process (SIGSTOP) once the name
                                  is there
     KVFS_FAULT_PARTIAL_COPY=N    the first copy_file_range into a file copies
                                  at most N bytes; every later one fails with
                                  EXDEV
     KVFS_FAULT_STOP_AT_COPY_OF=N the first copy of data into a file (a
                                  copy_file_range or a write) asked for
                                  exactly N bytes stops the process
                                  (SIGSTOP) before copying: an entry of a
                                  size of its own, whichever thread copies
                                  it
     KVFS_FAULT_SHORT_NAME=ALIAS/NAME  the folders below DIR show as NTFS
                                  (statfs) and, as ntfs-3g does for a short
                                  (8.3) name, a path ending in ALIAS, which
                                  no listing shows, reaches the file NAME
                                  of its folder (stat) */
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
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

static long Setting(const char* name) {
  const char* value = getenv(name);
  return value == NULL || value[0] == '\0' ? 0 : strtol(value, NULL, 10);
}

/* Whether `path` lies below the folder that `variable` names (or is that
   folder, `orItself`). */
static int IsBelow(const char* path, const char* variable, int orItself) {
  const char* folder = getenv(variable);
  if (folder == NULL || folder[0] == '\0') return 0;
  size_t length = strlen(folder);
  return strncmp(path, folder, length) == 0 && (path[length] == '/' || (orItself && path[length] == '\0'));
}

static int IsPathUnder(const char* path) { return IsBelow(path, "KVFS_FAULT_UNDER", 0); }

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

/* Appends "WHAT PATH" to the log, through the C library's own calls. */
static void Note(const char* what, const char* path) {
  const char* log = getenv("KVFS_FAULT_LOG");
  if (log == NULL || log[0] == '\0') return;
  char line[PATH_MAX + 16];
  int length = snprintf(line, sizeof line, "%s %s\n", what, path);
  int (*open_)(const char*, int, ...) = Next("open");
  ssize_t (*write_)(int, const void*, size_t) = Next("write");
  int (*close_)(int) = Next("close");
  int fd = open_(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t written = write_(fd, line, (size_t)length);
  (void)written;
  close_(fd);
}

static int OpenWith(const char* name, const char* path, int flags, va_list more) {
  mode_t mode = 0;
  const int unnamed = (flags & O_TMPFILE) == O_TMPFILE;
  if ((flags & O_CREAT) || unnamed) mode = va_arg(more, mode_t);
  if (unnamed && (Setting("KVFS_FAULT_NO_TMPFILE") || IsBelow(path, "KVFS_FAULT_NO_TMPFILE_UNDER", 1))) {
    Note("refused", path);
    errno = EOPNOTSUPP;
    return -1;
  }
  int (*next)(const char*, int, ...) = Next(name);
  int fd = next(path, flags, mode);
  if (fd >= 0 && unnamed) Note("unnamed", path);
  if (fd >= 0 && (flags & O_CREAT) && !unnamed) Note("named", path);
  return fd;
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

static int IsTemporaryName(const char* path) {
  const char* slash = strrchr(path, '/');
  return strncmp(slash == NULL ? path : slash + 1, ".kvfs", 5) == 0;
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  static int stopped = 0;
  int (*next)(int, const char*, int, const char*, int) = Next("linkat");
  if (Setting("KVFS_FAULT_LINK") && IsPathUnder(to)) {
    errno = ENOSPC;
    return -1;
  }
  if (Setting("KVFS_FAULT_LINK_BY_DESCRIPTOR") && (flags & AT_EMPTY_PATH)) {
    errno = ENOENT;
    return -1;
  }
  int result = next(fromFolder, from, toFolder, to, flags);
  if (result == 0 && Setting("KVFS_FAULT_STOP_AT_TEMPORARY_LINK") && IsPathUnder(to) && IsTemporaryName(to) &&
      !__atomic_exchange_n(&stopped, 1, __ATOMIC_SEQ_CST)) {
    raise(SIGSTOP);
  }
  return result;
}

static void StopAtCopy(int fd, size_t count) {
  static int stopped = 0;
  long size = Setting("KVFS_FAULT_STOP_AT_COPY_OF");
  if (size > 0 && count == (size_t)size && IsWrittenFileUnder(fd) &&
      !__atomic_exchange_n(&stopped, 1, __ATOMIC_SEQ_CST)) {
    raise(SIGSTOP);
  }
}

ssize_t write(int fd, const void* buffer, size_t count) {
  ssize_t (*next)(int, const void*, size_t) = Next("write");
  StopAtCopy(fd, count);
  return next(fd, buffer, count);
}

ssize_t copy_file_range(int in, loff_t* inOffset, int out, loff_t* outOffset, size_t length, unsigned int flags) {
  static int copiedPart = 0;
  ssize_t (*next)(int, loff_t*, int, loff_t*, size_t, unsigned int) = Next("copy_file_range");
  StopAtCopy(out, length);
  long part = Setting("KVFS_FAULT_PARTIAL_COPY");
  if (part > 0 && IsWrittenFileUnder(out)) {
    /* Writers on several threads copy at once: one of them copies part. */
    if (__atomic_exchange_n(&copiedPart, 1, __ATOMIC_SEQ_CST)) {
      errno = EXDEV;
      return -1;
    }
    if (length > (size_t)part) length = (size_t)part;
  }
  return next(in, inOffset, out, outOffset, length, flags);
}

/* The folders below DIR as NTFS, the kernel's type of it. */
static void AsNtfs(const char* path, int result, struct statfs* info) {
  if (result == 0 && getenv("KVFS_FAULT_SHORT_NAME") != NULL && IsBelow(path, "KVFS_FAULT_UNDER", 1)) {
    info->f_type = 0x5346544e;
  }
}

int statfs(const char* path, struct statfs* info) {
  int (*next)(const char*, struct statfs*) = Next("statfs");
  int result = next(path, info);
  AsNtfs(path, result, info);
  return result;
}

int statfs64(const char* path, struct statfs64* info) {
  int (*next)(const char*, struct statfs64*) = Next("statfs64");
  int result = next(path, info);
  AsNtfs(path, result, (struct statfs*)info);
  return result;
}

/* The path that a path below DIR ending in ALIAS reaches: NAME beside it;
   `path` itself otherwise. */
static const char* ResolvedShortName(const char* path, char* resolved) {
  const char* setting = getenv("KVFS_FAULT_SHORT_NAME");
  const char* separator = setting == NULL ? NULL : strchr(setting, '/');
  const char* slash = strrchr(path, '/');
  if (separator == NULL || slash == NULL || !IsPathUnder(path)) return path;
  const size_t aliasLength = (size_t)(separator - setting);
  const size_t folderLength = (size_t)(slash + 1 - path);
  if (strlen(slash + 1) != aliasLength || strncmp(slash + 1, setting, aliasLength) != 0) return path;
  if (snprintf(resolved, PATH_MAX, "%.*s%s", (int)folderLength, path, separator + 1) >= PATH_MAX) return path;
  return resolved;
}

int stat(const char* path, struct stat* info) {
  int (*next)(const char*, struct stat*) = Next("stat");
  char resolved[PATH_MAX];
  return next(ResolvedShortName(path, resolved), info);
}

int stat64(const char* path, struct stat64* info) {
  int (*next)(const char*, struct stat64*) = Next("stat64");
  char resolved[PATH_MAX];
  return next(ResolvedShortName(path, resolved), info);
}
