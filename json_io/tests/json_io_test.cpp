#include "json_io/json_io.hpp"

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "common/files.hpp"

namespace quorvi {
namespace {

const std::string kGolden = std::string(QUORVI_SOURCE_DIR) + "/json_io/tests/golden/";

class GoldenTest : public testing::TestWithParam<const char*> {};

// The expected bytes were written by Python's json.dump(obj, f, indent=4) (make_golden.py).
TEST_P(GoldenTest, WritesWhatPythonWrites) {
  std::string name = GetParam();
  Json value = read_json_file(kGolden + name + ".in.json");
  EXPECT_EQ(dump_json(value), read_file(kGolden + name + ".out.json"));
}

INSTANTIATE_TEST_SUITE_P(Cases, GoldenTest,
                         testing::Values("nesting", "member_order", "strings", "raw_utf8",
                                         "numbers", "top_level_string", "top_level_number",
                                         "empty_object", "empty_array", "dataset_log"));

TEST(JsonIo, SyntaxErrorsNameSourceLineAndColumn) {
  try {
    parse_json("{\n  \"a\": [1,\n  }", "log.json");
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(),
                 "log.json:3:3: invalid JSON: syntax error while parsing value - unexpected '}'; "
                 "expected '[', '{', or a literal");
  }
}

TEST(JsonIo, InvalidUtf8IsKeptAsPythonsEscapedSurrogates) {
  EXPECT_EQ(dump_json(Json("a\xff"
                           "b")),
            "\"a\\udcffb\"");
}

TEST(JsonIo, CompactFormHasNoWhiteSpace) {
  Json value = parse_json(R"({"data": [{"x": [1.5, 2], "t": "\u00e9"}], "layout": {}})", "t");
  EXPECT_EQ(dump_json_compact(value), R"({"data":[{"x":[1.5,2],"t":"\u00e9"}],"layout":{}})");
}

TEST(JsonIo, MemberAccessNamesWhatIsMissing) {
  Json log = parse_json(R"({"other": 1})", "log.json");
  try {
    member(log, "uploaded", "log.json");
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "log.json: no member 'uploaded'");
  }
}

}  // namespace
}  // namespace quorvi
