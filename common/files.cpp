#include "common/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>

#include "common/error.hpp"
#include "common/platform.hpp"

namespace quorvi {
namespace {

std::string reason() { return std::strerror(errno); }

[[noreturn]] void fail_on(const std::string& what, const std::string& path) {
  throw Error("cannot " + what + " '" + path + "': " + reason());
}

// Closes the descriptor on every path out of a function.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// A symbolic link is followed to the file it names, so that the link survives the rename.
std::string resolve_links(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(path, ec)) return path;
  std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
  if (ec) throw Error("cannot resolve the link '" + path + "': " + ec.message());
  return target.string();
}

std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void write_all(int fd, std::string_view content, const std::string& path) {
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail_on("write", path);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

// Mode for the new file: that of the file it replaces, or what a plain create would give.
mode_t mode_for(const std::string& path) {
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) {
    // rename() would replace a file that the user made read-only; refuse as a plain open would.
    if (::access(path.c_str(), W_OK) != 0) fail_on("write", path);
    if ((existing.st_mode & 0222) == 0) {
      errno = EACCES;
      fail_on("write", path);
    }
    return existing.st_mode & 07777;
  }
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The temporary file's name: a point, the final name cut short where needed, ".tmp-" and six random
// characters that mkstemp fills in. It fits the folder's limit on names whenever the final name
// does, so a valid name close to that limit can still be written.
std::string temporary_name(const std::string& folder, const std::string& name) {
  constexpr std::string_view kSuffix = ".tmp-XXXXXX";
  long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (limit <= 0) limit = NAME_MAX;
  const std::size_t room =
      std::max<std::size_t>(static_cast<std::size_t>(limit), 1 + kSuffix.size()) - 1 -
      kSuffix.size();
  std::size_t kept = std::min(name.size(), room);
  // Never half a character, so that a listing of the folder stays readable.
  while (kept > 0 && kept < name.size() &&
         (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80) {
    --kept;
  }
  return folder + "/." + name.substr(0, kept) + std::string(kSuffix);
}

// Makes the rename itself durable. Best effort: some file systems cannot flush a folder, and the
// file is complete under its name either way.
void sync_folder(const std::string& folder) {
  FileDescriptor dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) ::fsync(dir.fd);
}

}  // namespace

std::string read_file(const std::string& path) {
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) fail_on("open", path);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) fail_on("read", path);
  if (S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    fail_on("read", path);
  }
  std::string content;
  if (info.st_size > 0) content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::read(file.fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail_on("read", path);
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

namespace {

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

}  // namespace

std::string read_regular_file(const std::string& path, const std::string& what) {
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) fail_on("open", path);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) fail_on("read", path);
  if (S_ISDIR(info.st_mode)) throw Error(what + " is a folder, not a file");
  if (!S_ISREG(info.st_mode)) {
    throw Error(what + " is " + kind_of(info.st_mode) + ", not a regular file");
  }
  std::string content;
  try {
    content.resize(static_cast<std::size_t>(info.st_size));
  } catch (const std::bad_alloc&) {
    throw Error("out of memory reading " + what + " (" + std::to_string(info.st_size) + " bytes)");
  }
  std::size_t got = 0;
  while (got < content.size()) {
    ssize_t n = ::read(file.fd, content.data() + got, content.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_on("read", path);
    }
    if (n == 0) break;  // the file shrank since it was opened
    got += static_cast<std::size_t>(n);
  }
  content.resize(got);
  return content;
}

void write_file_atomically_in_pieces(const std::string& requested_path,
                                     const std::function<void(const PieceWriter&)>& produce) {
  const std::string path = resolve_links(requested_path);
  const mode_t mode = mode_for(path);
  std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = temporary_name(folder_of(path), name);
  FileDescriptor file{::mkstemp(temp.data())};
  if (file.fd < 0) fail_on("create a file in the folder of", path);
  try {
    // A large file is handed to the disk as it is written, so that the flush below waits only for
    // its last stretch instead of all of it: each full stretch is queued for writing back at once,
    // without waiting, while the next one is being made.
    constexpr off_t kWritebackStretch = off_t{8} << 20;
    off_t written = 0, queued = 0;
    produce([&](std::string_view piece) {
      write_all(file.fd, piece, path);
      written += static_cast<off_t>(piece.size());
      if (written - queued >= kWritebackStretch) {
        platform::start_writeback(file.fd, queued, written - queued);
        queued = written;
      }
    });
    if (::fchmod(file.fd, mode) != 0) fail_on("set the permissions of", path);
    if (::fsync(file.fd) != 0) fail_on("flush", path);
    int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0) fail_on("close", path);
    if (::rename(temp.c_str(), path.c_str()) != 0) fail_on("replace", path);
    sync_folder(folder_of(path));
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
}

void write_file_atomically(const std::string& path, std::string_view content) {
  write_file_atomically_in_pieces(path, [&](const PieceWriter& write) { write(content); });
}

bool is_missing(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

std::vector<std::string> list_visible_entries(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) fail_on("list the folder", folder);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  if (errno != 0) fail_on("list the folder", folder);
  return names;
}

}  // namespace quorvi
