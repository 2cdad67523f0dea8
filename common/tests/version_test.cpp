#include "common/version.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quorvi {
namespace {

// The release number alone, or followed by the commit of the checkout the build came from.
TEST(VersionText, IsTheReleaseNumberAndTheCommitOfAGitCheckout) {
  const std::string text = version_text();
  const std::string release = QUORVI_PROJECT_VERSION;
  ASSERT_TRUE(text.starts_with(release)) << text;
  const std::string commit = text.substr(release.size());
  if (!commit.empty()) {
    EXPECT_TRUE(commit.starts_with(" (") && commit.ends_with(")") && commit.size() > 3 &&
                commit.find(' ', 1) == std::string::npos)
        << text;
  }
  if (std::filesystem::exists(QUORVI_SOURCE_DIR "/.git") &&
      std::system("git --version >/dev/null 2>&1") == 0) {
    EXPECT_FALSE(commit.empty()) << "a build from a checkout names its commit: " << text;
  }
}

}  // namespace
}  // namespace quorvi
