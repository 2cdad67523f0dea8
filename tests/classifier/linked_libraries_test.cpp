// Neither program loads the tensor library: it costs more start-up time than a whole
// classification and is only the tests' reference reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>

#include "tests/support/case_name.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/test_folder.hpp"

namespace quorvi::testing_support {
namespace {

// The NEEDED entries of an executable's dynamic section, as readelf prints them.
std::vector<std::string> needed_libraries(const std::string& program) {
  // A folder of its own: the cases run at the same time, and each captures readelf's output there.
  const TestFolder scratch;
  const ProgramRun run = run_program("readelf", {"-d", "-W", program}, "", scratch.path());
  EXPECT_EQ(run.exit_status, 0) << run.err;
  std::vector<std::string> names;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("(NEEDED)") == std::string::npos) continue;
    const std::size_t open = line.find('[');
    names.push_back(line.substr(open + 1, line.find(']', open) - open - 1));
  }
  return names;
}

class Program : public testing::TestWithParam<const char*> {};

TEST_P(Program, LinksNoTorchLibrary) {
  const std::string program = std::string(QUORVI_BINARY_DIR) + "/" + GetParam();
  const std::vector<std::string> names = needed_libraries(program);
  // Every dynamically linked program needs the C library, so an empty list means a failed read.
  ASSERT_TRUE(std::find(names.begin(), names.end(), "libc.so.6") != names.end())
      << "no NEEDED entries read from " << program;
  for (std::string name : names) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(name.find("torch"), std::string::npos) << GetParam() << " needs " << name;
    EXPECT_EQ(name.find("c10"), std::string::npos) << GetParam() << " needs " << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Both, Program, testing::Values("label_cohort", "build_views"),
                         [](const auto& info) { return testing_support::case_name(info.param); });

}  // namespace
}  // namespace quorvi::testing_support
