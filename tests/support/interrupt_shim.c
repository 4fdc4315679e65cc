/* Loaded into market-update by the tests to send it SIGINT at a chosen point of its pass:
 * right after the N-th write of a market record (INTERRUPT_AFTER_WRITE=N), or right after
 * the N-th read of a companion record (INTERRUPT_AFTER_READ=N), when that record is read
 * but not yet written back. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

enum { MarketRecordSize = 18, ZoDataRecordSize = 126 };

static void CountDown(const char* variable, long* left) {
  if (*left == 0) {
    const char* value = getenv(variable);
    *left = value != NULL ? atol(value) : -1;
  }
  if (*left > 0 && --*left == 0) {
    *left = -1;
    raise(SIGINT);
  }
}

ssize_t write(int fd, const void* data, size_t size) {
  static ssize_t (*next)(int, const void*, size_t);
  static long left;
  if (next == NULL) {
    next = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  }
  const ssize_t result = next(fd, data, size);
  if (size == MarketRecordSize) {
    CountDown("INTERRUPT_AFTER_WRITE", &left);
  }
  return result;
}

ssize_t read(int fd, void* data, size_t size) {
  static ssize_t (*next)(int, void*, size_t);
  static long left;
  if (next == NULL) {
    next = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  }
  const ssize_t result = next(fd, data, size);
  if (size == ZoDataRecordSize) {
    CountDown("INTERRUPT_AFTER_READ", &left);
  }
  return result;
}
