/* LD_PRELOAD shim for bench/run.sh -p: copy_file_range always fails with
   ENOSYS, so kvfs takes its read and write path. Lets the two copy paths be
   timed against each other with one and the same kvfs. */
#define _GNU_SOURCE
#include <errno.h>
#include <sys/types.h>
#include <unistd.h>

ssize_t copy_file_range(int in, loff_t* inOffset, int out, loff_t* outOffset, size_t length, unsigned int flags) {
  (void)in, (void)inOffset, (void)out, (void)outOffset, (void)length, (void)flags;
  errno = ENOSYS;
  return -1;
}
