#include "common/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/error.hpp"

namespace quorvi {
namespace {

// A log behind a symbolic link is replaced in its target's folder, so that is the folder locked:
// runs that name the link and runs that name the target then exclude each other.
std::string target_of(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(path, ec)) return path;
  std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : target.string();
}

std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool cannot_lock_here(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL;
}

std::string duration_text(std::chrono::milliseconds span) {
  const auto ms = span.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

FolderLock::FolderLock(const std::string& file_path, std::chrono::milliseconds patience) {
  const int fd =
      ::open(folder_of(target_of(file_path)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return;
    }
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK) {
      ::close(fd);
      if (cannot_lock_here(error)) return;
      throw Error("cannot lock the folder of '" + file_path + "': " + std::strerror(error));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      throw Error("'" + file_path + "' is still being updated by another run after " +
                  duration_text(patience) + " (its folder stays locked)");
    }
    // Updates take milliseconds; a short poll keeps a waiting run from lagging behind.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace quorvi
