#pragma once

#include <chrono>
#include <string>

namespace quorvi {

// An exclusive advisory lock (flock) on the folder that holds a file, for a read-modify-replace of
// that file: the file itself is replaced by rename, so a lock on it would be left behind on the old
// inode, while the folder stays. Waits up to `patience` for another holder to let go, then fails
// naming the file. Where the file system cannot lock, or the folder cannot be opened (the caller's
// own access to the file reports that), it goes on unlocked. Released on destruction.
class FolderLock {
 public:
  FolderLock(const std::string& file_path, std::chrono::milliseconds patience);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // False when the file system could not lock and the caller goes on unlocked.
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace quorvi
