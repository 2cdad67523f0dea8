/*
 * Exercises a lock on the folder that holds a file: taking it, giving up on it, waiting for it,
 * reaching it through a symbolic link, and going on without it when the folder is absent. The
 * rival holders live in this same process, which works because flock ties a lock to an open file
 * description and not to a process.
 */
#include "common/folder_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "tests/support/error_message.hpp"
#include "tests/support/test_folder.hpp"

namespace quorvi {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FolderLockTest : public testing::Test {
 protected:
  std::string file() const { return (folder_ / "log.json").string(); }

  // Whether another open description of the folder could take the lock now.
  bool folder_is_free() const {
    // A fresh open gives a separate description, so this probe conflicts even with a lock held by
    // the same process. LOCK_NB makes it fail at once instead of waiting, and the close drops a
    // lock gained here.
    int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
    bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
  }

  testing_support::TestFolder scratch_;
  // Initialised from scratch_, so it must stay declared after it.
  const fs::path folder_{scratch_.path()};
};

TEST_F(FolderLockTest, HoldsTheFolderUntilItEnds) {
  {
    FolderLock lock(file(), 1000ms);
    EXPECT_TRUE(lock.held());
    EXPECT_FALSE(folder_is_free());
  }
  EXPECT_TRUE(folder_is_free());
}

TEST_F(FolderLockTest, GivesUpAfterItsPatienceNamingTheFile) {
  FolderLock first(file(), 1000ms);
  std::string expected = "'";  // built step by step: g++ 12 warns falsely about "'" + std::string
  expected += file();
  expected += "' is still being updated by another run after 200 ms (its folder stays locked)";
  EXPECT_EQ(testing_support::error_message([&] { FolderLock second(file(), 200ms); }), expected);
  EXPECT_TRUE(first.held());
}

TEST_F(FolderLockTest, TakesTheLockOnceTheOtherHolderLetsGo) {
  auto first = std::make_unique<FolderLock>(file(), 1000ms);
  std::thread release([&] {
    std::this_thread::sleep_for(100ms);
    first.reset();
  });
  // Starts while first still holds the folder; the release after about 100 ms falls well within
  // the 5000 ms allowed.
  FolderLock second(file(), 5000ms);
  release.join();
  EXPECT_TRUE(second.held());
}

TEST_F(FolderLockTest, AFileBehindALinkLocksTheFolderOfItsTarget) {
  fs::create_directories(folder_ / "elsewhere");
  std::ofstream((folder_ / "elsewhere" / "log.json").string()) << "{}";
  fs::create_directories(folder_ / "links");
  // A relative target is resolved from the link's own folder, so this leads to
  // links/../elsewhere/log.json.
  fs::create_symlink("../elsewhere/log.json", folder_ / "links" / "log.json");
  FolderLock through_link((folder_ / "links" / "log.json").string(), 1000ms);
  EXPECT_TRUE(through_link.held());
  // The message must name the target and not the link; that the direct path is refused shows which
  // folder is locked.
  std::string expected = "'";
  expected += (folder_ / "elsewhere" / "log.json").string();
  expected += "' is still being updated by another run after 100 ms (its folder stays locked)";
  EXPECT_EQ(testing_support::error_message(
                [&] { FolderLock direct((folder_ / "elsewhere" / "log.json").string(), 100ms); }),
            expected);
}

// The caller's own access to the file then reports what is wrong with it.
TEST_F(FolderLockTest, AMissingFolderGoesOnUnlocked) {
  FolderLock lock((folder_ / "absent" / "log.json").string(), 100ms);
  EXPECT_FALSE(lock.held());
}

}  // namespace
}  // namespace quorvi
