#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/files.hpp"

namespace quorvi::test_support {

// A fresh folder per test, removed afterwards.
class TestFolder {
 public:
  TestFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    // The process id keeps two suites that run at once (two build trees, say) out of each
    // other's folders.
    path_ = std::filesystem::path(::testing::TempDir()) /
            ("quorvi_generator_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TestFolder() { std::filesystem::remove_all(path_); }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  std::string path() const { return path_.string(); }

  // Writes a file below the folder, creating its parent folders.
  std::string write(const std::string& relative, const std::string& content) const {
    const std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    write_file_atomically(file.string(), content);
    return file.string();
  }

 private:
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

}  // namespace quorvi::test_support
