#pragma once

// The calls that reach beyond ISO C++ and POSIX, each with a fallback that any system has, so that
// everything else is written against the standards alone. Where a fallback is taken, the programs
// give the same results; only what the comment of each call names is lost.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <system_error>

namespace quorvi::platform {

// Starts writing `length` bytes of the open file from `offset` back to disk, without waiting for
// them (Linux: sync_file_range). Elsewhere nothing starts early, and the caller's fsync writes the
// whole file at its end: the same file, only a longer wait.
void start_writeback(int fd, off_t offset, off_t length);

// Lets freed blocks of up to `bytes` stay in the heap for reuse, instead of being returned to the
// system and faulted in anew for the next allocation (glibc: the mmap threshold of mallopt).
// Elsewhere the allocator keeps its own policy: the same results, at a different speed.
void keep_freed_blocks_in_heap(std::size_t bytes);

// The file of the running program (Linux: /proc/self/exe). Where the system offers no way to ask,
// an empty path, with `ec` saying so.
std::filesystem::path executable_path(std::error_code& ec);

}  // namespace quorvi::platform
