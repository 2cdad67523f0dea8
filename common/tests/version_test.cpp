#include "common/version.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

namespace quorvi {
namespace {

// The release number alone, or followed by the commit of the checkout the build came from.
TEST(VersionText, IsTheReleaseNumberAndTheCommitOfAGitCheckout) {
  const std::string text = version_text();
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(text, parts, std::regex(R"(([0-9]+\.[0-9]+\.[0-9]+)( \((\S+)\))?)")))
      << text;
  EXPECT_EQ(parts[1].str(), QUORVI_PROJECT_VERSION);
  if (std::filesystem::exists(QUORVI_SOURCE_DIR "/.git") &&
      std::system("git --version >/dev/null 2>&1") == 0) {
    EXPECT_TRUE(parts[3].matched) << "a build from a checkout names its commit: " << text;
  }
}

}  // namespace
}  // namespace quorvi
