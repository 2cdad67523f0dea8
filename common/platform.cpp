#include "common/platform.hpp"

#include <fcntl.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorvi::platform {

void start_writeback(int fd, off_t offset, off_t length) {
#if defined(__linux__)
  // Only a hint: a failure here leaves the data for the fsync that follows, which reports errors.
  ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
  (void)offset;
  (void)length;
#endif
}

void keep_freed_blocks_in_heap(std::size_t bytes) {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes));
#else
  (void)bytes;
#endif
}

std::filesystem::path executable_path(std::error_code& ec) {
#if defined(__linux__)
  return std::filesystem::read_symlink("/proc/self/exe", ec);
#else
  ec = std::make_error_code(std::errc::function_not_supported);
  return {};
#endif
}

}  // namespace quorvi::platform
