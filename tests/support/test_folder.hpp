#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "common/files.hpp"

namespace quorvi::testing_support {

// The running test's name, fit to be part of a file name: "Suite.Case" with "/" made "_".
inline std::string current_test_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return name;
}

// A fresh folder, removed afterwards with whatever a test left in it, however it set the rights.
class TestFolder {
 public:
  // Named after the running test.
  TestFolder() : TestFolder(current_test_name()) {}
  // The process id keeps two runs at once (two build trees, say) out of each other's folders.
  explicit TestFolder(const std::string& name)
      : path_(std::filesystem::temp_directory_path() /
              ("quorvi_" + name + "_" + std::to_string(::getpid()))) {
    remove();
    std::filesystem::create_directories(path_);
  }
  ~TestFolder() { remove(); }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  std::string path() const { return path_.string(); }
  std::string path(const std::string& relative) const { return (path_ / relative).string(); }

  // Writes a file below the folder, creating its parent folders.
  std::string write(const std::string& relative, const std::string& content) const {
    const std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    write_file_atomically(file.string(), content);
    return file.string();
  }

  // Lets every user write into the folder (or a file or folder below it), for a program that runs
  // without root's power to ignore permission bits.
  void open_to_everyone(const std::string& relative = "") const {
    const std::filesystem::path target = relative.empty() ? path_ : path_ / relative;
    ::chmod(target.c_str(), std::filesystem::is_directory(target) ? 0777 : 0666);
  }

 private:
  // A test may have taken the rights to a folder away; give them back first.
  void remove() const {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path_, ec))) return;
    grant_access(path_);
    std::filesystem::remove_all(path_, ec);
  }
  static void grant_access(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      if (entry.is_directory(ec) && !entry.is_symlink(ec)) grant_access(entry.path());
    }
  }

  std::filesystem::path path_;
};

// Replaces every "{root}" in a text by the folder's path.
inline std::string with_root(std::string text, const std::string& root) {
  for (std::size_t at = text.find("{root}"); at != std::string::npos;
       at = text.find("{root}", at + root.size())) {
    text.replace(at, 6, root);
  }
  return text;
}

}  // namespace quorvi::testing_support
