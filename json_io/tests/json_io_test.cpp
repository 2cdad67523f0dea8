#include "json_io/json_io.hpp"

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "common/files.hpp"
#include "tests/support/case_name.hpp"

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
                                         "empty_object", "empty_array", "dataset_log"),
                         [](const auto& info) { return testing_support::case_name(info.param); });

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

struct BadJsonCase {
  std::string text;
  std::string message;
};

class BadJsonTest : public testing::TestWithParam<BadJsonCase> {};

// prefix, then `count` times `open`, then `count` times `close`, then suffix. (Built by appending:
// g++ 12 misreports concatenations of long temporaries under -Werror=restrict.)
std::string nested(std::string text, std::size_t count, char open, char close,
                   const std::string& suffix) {
  text.append(count, open);
  if (close != 0) text.append(count, close);
  return text.append(suffix);
}

TEST_P(BadJsonTest, ErrorNamesSourcePositionAndReason) {
  try {
    parse_json(GetParam().text, "log.json");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.what(), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadJsonTest,
    testing::Values(
        // A reason that itself holds ": " is kept whole.
        BadJsonCase{"[1, tru]",
                    "log.json:1:8: invalid JSON: syntax error while parsing value - invalid "
                    "literal; last read: '1, tru]'"},
        BadJsonCase{nested("{\"a\": \"", 100000, 'x', 0, ""),
                    "log.json:1:100008: invalid JSON: syntax error while parsing value - invalid "
                    "string: missing closing quote; last read: "
                    "'\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...'"},
        // The library throws another exception type for this one, without a position.
        BadJsonCase{"{\"a\":\n [1e400]}",
                    "log.json:2:7: invalid JSON: number overflow parsing '1e400'"},
        BadJsonCase{nested("", 2000, '[', 0, ""),
                    "log.json:1:1001: invalid JSON: nested deeper than 1000 levels"},
        BadJsonCase{nested("{\"[\": ", 100000, '[', ']', "}"),
                    "log.json:1:1006: invalid JSON: nested deeper than 1000 levels"}),
    [](const auto& info) {
      return std::to_string(info.index) + "_" + testing_support::case_name(info.param.message);
    });

TEST(JsonIo, ValuesNestedToTheLimitAreReadAndWritten) {
  std::string text = nested("", 1000, '[', ']', "");
  Json value = parse_json(text, "deep.json");
  EXPECT_EQ(dump_json_compact(value), text);
  EXPECT_EQ(parse_json(dump_json(value), "again.json"), value);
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
