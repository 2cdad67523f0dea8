#include "common/version.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/test_folder.hpp"

namespace quorvi {
namespace {

// The release number, followed by the commit of the checkout the build came from.
TEST(VersionText, IsTheReleaseNumberAndTheCommitOfAGitCheckout) {
  const std::string text = version_text();
  const std::string release = QUORVI_PROJECT_VERSION;
  ASSERT_TRUE(text.starts_with(release)) << text;
  const std::string commit = text.substr(release.size());
  EXPECT_TRUE(commit.starts_with(" (") && commit.ends_with(")") && commit.size() > 3) << text;
  if (std::filesystem::exists(QUORVI_SOURCE_DIR "/.git") &&
      std::system("git --version >/dev/null 2>&1") == 0) {
    EXPECT_EQ(commit.find(' ', 1), std::string::npos) << "a checkout names its commit: " << text;
  }
}

// The version text that the build writes where it cannot learn the commit: a tree that is no git
// checkout, or a checkout where git is not installed.
std::string text_written_without_commit(const std::string& source_dir, const std::string& path) {
  const testing_support::TestFolder folder("version_source");
  const std::string output = folder.path("version.cpp");
  const std::string command =
      "env PATH=" + path + " '" QUORVI_CMAKE_COMMAND "' -DVERSION=9.8.7 -DSOURCE_DIR='" +
      source_dir + "' -DINPUT='" QUORVI_SOURCE_DIR "/common/version.cpp.in' -DOUTPUT='" + output +
      "' -P '" QUORVI_SOURCE_DIR "/cmake/version_source.cmake'";
  if (std::system(command.c_str()) != 0) return "cmake failed: " + command;
  std::ifstream in(output);
  std::string line, found;
  while (std::getline(in, line)) {
    if (line.find("return") != std::string::npos) found = line;
  }
  return found;
}

TEST(VersionText, SaysWhenTheCommitIsUnknown) {
  const std::string expected = "std::string version_text() { return \"9.8.7 (unknown commit)\"; }";
  const testing_support::TestFolder no_checkout;
  EXPECT_EQ(text_written_without_commit(no_checkout.path(), "/usr/bin:/bin"), expected);
  if (std::filesystem::exists(QUORVI_SOURCE_DIR "/.git")) {
    EXPECT_EQ(text_written_without_commit(QUORVI_SOURCE_DIR, "/nonexistent"), expected);
  }
}

}  // namespace
}  // namespace quorvi
