// Preloaded into a program under test to stand in for a disk that fills up or fails. Only files
// whose path contains QUORVI_FAIL_MATCH are affected (all regular files when it is unset):
//   QUORVI_FAIL_WRITE_AFTER=N  writes to them succeed for N bytes in all, the one that reaches N
//                              short, and every later one fails with ENOSPC, as on a full disk;
//   QUORVI_FAIL_FSYNC=1        fsync of them fails with EIO, as a failing device reports it.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool affected(int fd) {
  if (fd <= STDERR_FILENO) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  ssize_t length = ::readlink(link, target, sizeof target - 1);
  if (length <= 0) return false;
  target[length] = '\0';
  const char* match = std::getenv("QUORVI_FAIL_MATCH");
  return target[0] == '/' && (match == nullptr || std::strstr(target, match) != nullptr);
}

template <class Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

std::size_t written_so_far = 0;

}  // namespace

extern "C" ssize_t write(int fd, const void* data, std::size_t count) {
  static auto real_write = next<ssize_t (*)(int, const void*, std::size_t)>("write");
  const char* limit_text = std::getenv("QUORVI_FAIL_WRITE_AFTER");
  if (limit_text == nullptr || !affected(fd)) return real_write(fd, data, count);
  const std::size_t limit = std::strtoull(limit_text, nullptr, 10);
  if (written_so_far >= limit) {
    errno = ENOSPC;
    return -1;
  }
  if (count > limit - written_so_far) count = limit - written_so_far;
  ssize_t done = real_write(fd, data, count);
  if (done > 0) written_so_far += static_cast<std::size_t>(done);
  return done;
}

extern "C" int fsync(int fd) {
  static auto real_fsync = next<int (*)(int)>("fsync");
  if (std::getenv("QUORVI_FAIL_FSYNC") != nullptr && affected(fd)) {
    errno = EIO;
    return -1;
  }
  return real_fsync(fd);
}
