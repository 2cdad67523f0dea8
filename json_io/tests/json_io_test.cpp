/*
 * Checks the JSON reader and the two dumpers against text that Python wrote and against each
 * other. Golden files pin the indented form byte for byte, and a table of bad inputs pins the
 * whole error message, position included. The other cases cover the nesting limit, strings whose
 * bytes are not UTF-8, and integers at the edges of 64 bits. The usual path is text through
 * parse_json into a Json, which is then compared as a value or dumped again and compared as text.
 * The second argument of parse_json is the label that its error messages begin with.
 */
#include "json_io/json_io.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "common/error.hpp"
#include "common/files.hpp"
#include "tests/support/case_name.hpp"

namespace quorvi {
namespace {

using namespace std::string_literals;

// Ends in a slash, because the tests append a case's name to it directly.
const std::string kGolden = std::string(QUORVI_SOURCE_DIR) + "/json_io/tests/golden/";

// The parameter is the stem shared by a case's two files: "strings" stands for strings.in.json and
// strings.out.json.
class GoldenTest : public testing::TestWithParam<const char*> {};

// The expected bytes were written by Python's json.dump(obj, f, indent=4) (make_golden.py).
TEST_P(GoldenTest, WritesWhatPythonWrites) {
  std::string name = GetParam();
  Json value = read_json_file(kGolden + name + ".in.json");
  EXPECT_EQ(dump_json(value), read_file(kGolden + name + ".out.json"));
}

// What Python wrote, read and written again, is the same bytes: nothing read is lost or changed.
TEST_P(GoldenTest, RewritesPythonsOwnTextByteForByte) {
  std::string written = read_file(kGolden + std::string(GetParam()) + ".out.json");
  EXPECT_EQ(dump_json(parse_json(written, "written.json")), written);
}

// A new name here needs both files in the golden directory, since each of the two tests above runs
// for it and between them they read both.
INSTANTIATE_TEST_SUITE_P(Cases, GoldenTest,
                         testing::Values("nesting", "member_order", "strings", "raw_utf8",
                                         "numbers", "top_level_string", "top_level_number",
                                         "empty_object", "empty_array", "dataset_log",
                                         "python_numbers", "lone_surrogates", "repeated_names"),
                         [](const auto& info) { return testing_support::case_name(info.param); });

TEST(JsonIo, SyntaxErrorsNameSourceLineAndColumn) {
  try {
    // The array is still open after the comma when the brace arrives. Lines and columns count from
    // 1, so the brace behind two spaces on the third line is 3:3.
    parse_json("{\n  \"a\": [1,\n  }", "log.json");
    // FAIL returns from the test, so this line is reached only if parse_json accepted the text.
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(),
                 "log.json:3:3: invalid JSON: syntax error while parsing value - unexpected '}'; "
                 "expected '[', '{', or a literal");
  }
}

struct BadJsonCase {
  // A std::string rather than a C string, because some cases hold a NUL byte in the middle or at
  // the end.
  std::string text;
  std::string message;
};

class BadJsonTest : public testing::TestWithParam<BadJsonCase> {};

// prefix, then `count` times `open`, then `count` times `close`, then suffix. (Built by appending:
// g++ 12 misreports concatenations of long temporaries under -Werror=restrict.)
std::string nested(std::string text, std::size_t count, char open, char close,
                   const std::string& suffix) {
  text.append(count, open);
  // A close of 0 means no closing characters at all, which leaves the text cut off at its deepest
  // point.
  if (close != 0) text.append(count, close);
  return text.append(suffix);
}

TEST_P(BadJsonTest, ErrorNamesSourcePositionAndReason) {
  try {
    parse_json(GetParam().text, "log.json");
    FAIL();
  } catch (const Error& e) {
    // The whole message is compared, so a change of wording in the parser shows up here as well as
    // a change of position.
    EXPECT_EQ(e.what(), GetParam().message);
  }
}

// A broken token is reported at the byte that broke it: in "[1, tru]" that is the bracket in
// column 8. A sound token in the wrong place is reported where it starts: the 2 of "[1 2]" is
// column 4. Input that ends too early is reported one past its end, as 7 + 100000 bytes give
// column 100008. The object in the last case counts as a level but the bracket inside its name
// does not, so the 1000th array, at column 6 + 1000, is the one refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadJsonTest,
    testing::Values(
        BadJsonCase{"[1, tru]",
                    "log.json:1:8: invalid JSON: syntax error while parsing value - invalid "
                    "literal; last read: 'tru]'"},
        BadJsonCase{nested("{\"a\": \"", 100000, 'x', 0, ""),
                    "log.json:1:100008: invalid JSON: syntax error while parsing value - invalid "
                    "string: missing closing quote; last read: "
                    "'\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...'"},
        BadJsonCase{"{\"a\":\n [1e]}",
                    "log.json:2:5: invalid JSON: syntax error while parsing value - invalid "
                    "number; expected '+', '-', or digit after exponent; last read: '1e]'"},
        // Nothing but white space after the value, not even after a NUL byte.
        BadJsonCase{"{\"uploaded\": {}}\0{\"x\": 1}"s,
                    "log.json:1:17: invalid JSON: syntax error while parsing value - invalid "
                    "literal; last read: '\\x00'; expected end of input"},
        BadJsonCase{"123\0"s,
                    "log.json:1:4: invalid JSON: syntax error while parsing value - invalid "
                    "literal; last read: '\\x00'; expected end of input"},
        BadJsonCase{"[1] [2]",
                    "log.json:1:5: invalid JSON: syntax error while parsing value - unexpected "
                    "'['; expected end of input"},
        BadJsonCase{"{\"a\": 1 \"b\": 2}",
                    "log.json:1:9: invalid JSON: syntax error while parsing object - "
                    "unexpected string literal; expected '}'"},
        BadJsonCase{"{1: 2}",
                    "log.json:1:2: invalid JSON: syntax error while parsing object key - "
                    "unexpected number literal; expected string literal"},
        BadJsonCase{"[1 2]",
                    "log.json:1:4: invalid JSON: syntax error while parsing array - unexpected "
                    "number literal; expected ']'"},
        // Python writes and reads NaN and Infinity in these spellings only.
        BadJsonCase{"[nan]",
                    "log.json:1:3: invalid JSON: syntax error while parsing value - invalid "
                    "literal; last read: 'na'"},
        BadJsonCase{"-NaN",
                    "log.json:1:2: invalid JSON: syntax error while parsing value - invalid "
                    "number; expected digit after '-'; last read: '-N'"},
        BadJsonCase{"Infinit",
                    "log.json:1:8: invalid JSON: syntax error while parsing value - invalid "
                    "literal; last read: 'Infinit'"},
        BadJsonCase{"+1",
                    "log.json:1:1: invalid JSON: syntax error while parsing value - invalid "
                    "literal; last read: '+'"},
        BadJsonCase{"01",
                    "log.json:1:2: invalid JSON: syntax error while parsing value - unexpected "
                    "number literal; expected end of input"},
        BadJsonCase{"1.e3",
                    "log.json:1:3: invalid JSON: syntax error while parsing value - invalid "
                    "number; expected digit after '.'; last read: '1.e'"},
        // Strings: raw control characters, unknown escapes, short \u escapes, bytes that are not
        // UTF-8 (an encoded surrogate among them) are refused, as Python refuses them.
        BadJsonCase{"[\"a\tb\"]",
                    "log.json:1:4: invalid JSON: syntax error while parsing value - invalid "
                    "string: control character must be escaped; last read: '\"a\\x09'"},
        BadJsonCase{"\"\\x41\"",
                    "log.json:1:3: invalid JSON: syntax error while parsing value - invalid "
                    "string: forbidden character after backslash; last read: '\"\\x'"},
        BadJsonCase{"\"\\ud800\\u12\"",
                    "log.json:1:12: invalid JSON: syntax error while parsing value - invalid "
                    "string: '\\u' must be followed by 4 hex digits; last read: "
                    "'\"\\ud800\\u12\"'"},
        BadJsonCase{"{\"Caf\xe9\": 1}",
                    "log.json:1:6: invalid JSON: syntax error while parsing object key - invalid "
                    "string: ill-formed UTF-8 byte; last read: '\"Caf\\xe9'; expected string "
                    "literal"},
        BadJsonCase{"\"\xed\xa0\x80\"",
                    "log.json:1:2: invalid JSON: syntax error while parsing value - invalid "
                    "string: ill-formed UTF-8 byte; last read: '\"\\xed'"},
        BadJsonCase{nested("", 2000, '[', 0, ""),
                    "log.json:1:1001: invalid JSON: nested deeper than 1000 levels"},
        BadJsonCase{nested("{\"[\": ", 100000, '[', ']', "}"),
                    "log.json:1:1006: invalid JSON: nested deeper than 1000 levels"}),
    [](const auto& info) {
      // The index keeps the test names distinct even where two messages reduce to the same name.
      return std::to_string(info.index) + "_" + testing_support::case_name(info.param.message);
    });

TEST(JsonIo, ValuesNestedToTheLimitAreReadAndWritten) {
  // Exactly 1000 levels, the last depth accepted; the table above has the 1001st bracket refused.
  std::string text = nested("", 1000, '[', ']', "");
  Json value = parse_json(text, "deep.json");
  // Brackets with nothing between them are already in compact form, so the dump must equal the
  // input.
  EXPECT_EQ(dump_json_compact(value), text);
  EXPECT_EQ(parse_json(dump_json(value), "again.json"), value);
}

TEST(JsonIo, InvalidUtf8IsKeptAsPythonsEscapedSurrogates) {
  EXPECT_EQ(dump_json(Json("a\xff"
                           "b")),
            "\"a\\udcffb\"");
}

struct StringCase {
  // Used unchanged as the test's name, so it must be unique here and hold only letters, digits and
  // underscores.
  const char* name;
  std::string text;   // a JSON string
  std::string bytes;  // what it is read as
};

class StringBytesTest : public testing::TestWithParam<StringCase> {};

// A name recorded from bytes that are not UTF-8 is looked up again under those very bytes.
TEST_P(StringBytesTest, EscapesAreReadAsTheBytesTheyStandFor) {
  Json value = parse_json(GetParam().text, "t");
  EXPECT_EQ(value.get<std::string>(), GetParam().bytes);
  // Values are compared, not texts, because the writer has one spelling for what can be read from
  // several: "\/" comes back as a plain slash, and a raw character as its escape.
  EXPECT_EQ(parse_json(dump_json(value), "again"), value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StringBytesTest,
    testing::Values(StringCase{"EscapedByte", R"("Caf\udce9 study")", "Caf\xe9 study"},
                    StringCase{"EscapedByteRun", R"("\udc80\udcff\udce9")", "\x80\xff\xe9"},
                    StringCase{"Character", R"("\u00e9\/")", "\xc3\xa9/"},
                    StringCase{"RawCharacter", "\"\xc3\xa9\"", "\xc3\xa9"},
                    StringCase{"Pair", R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
                    StringCase{"EscapedNul", R"("a\u0000b")", "a\0b"s}),
    [](const testing::TestParamInfo<StringCase>& info) { return info.param.name; });

// What an argument holds comes back from the log as the same bytes, so that a name recorded from
// bytes that are not UTF-8 is found again.
TEST(JsonIo, BytesThatAreNotUtf8ReadBackAsTheSameBytes) {
  // The list takes in sequences cut short, stray continuation bytes, overlong forms, a code above
  // U+10FFFF and a five-byte form. Some items put a bad byte right after a complete character, as
  // in C3 A9 A9, where only the last byte may become an escape.
  for (const std::string bytes :
       {"Caf\xe9", "\xff\xfe", "\xc3", "\xc3(", "\xe2\x82", "\xe2\x82\xac\xac", "\x80\xbf",
        "\xc0\xaf", "\xe0\x80\xaf", "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80", "\xed\xbf",
        "\xc3\xa9\xa9", "x\xf0\x9f\x98"}) {
    EXPECT_EQ(parse_json(dump_json(Json(bytes)), "log").get<std::string>(), bytes)
        << dump_json(Json(bytes));
  }
}

// Escaped bytes that would read as a character if taken raw stay apart from that character.
TEST(JsonIo, EscapedBytesThatSpellACharacterStayEscapes) {
  Json bytes = parse_json(R"("\udcc3\udca9")", "t");
  EXPECT_NE(bytes, parse_json(R"("\u00e9")", "t"));
  EXPECT_EQ(dump_json(bytes), R"("\udcc3\udca9")");
}

TEST(JsonIo, NumbersAreReadAsPythonReadsThem) {
  Json value = parse_json(
      "[NaN, Infinity, -Infinity, 1e999, 1e-400, 18446744073709551615, 18446744073709551616, "
      "-9223372036854775808, -9223372036854775809]",
      "t");
  // NaN is unequal even to itself, so an equality check could not pass.
  EXPECT_TRUE(std::isnan(value[0].get<double>()));
  EXPECT_EQ(value[1].get<double>(), HUGE_VAL);
  EXPECT_EQ(value[2].get<double>(), -HUGE_VAL);
  // 1e999 is beyond the range of a double and becomes infinity; 1e-400 is too small for one and
  // becomes zero. Neither is an error.
  EXPECT_EQ(value[3].get<double>(), HUGE_VAL);
  EXPECT_EQ(value[4].get<double>(), 0.0);
  EXPECT_EQ(value[5].get<std::uint64_t>(), 18446744073709551615u);
  // One more than the largest 64-bit unsigned value, so the digits are kept as text instead of
  // being rounded to a double.
  EXPECT_EQ(integer_literal_digits(value[6]), "18446744073709551616");
  EXPECT_EQ(value[7].get<std::int64_t>(), INT64_MIN);
  EXPECT_EQ(integer_literal_digits(value[8]), "-9223372036854775809");
  // Integers kept as digits are not numbers to the Json type, so code that tests is_number has to
  // ask integer_literal_digits as well.
  EXPECT_FALSE(value[8].is_number());
}

TEST(JsonIo, CompactFormHasNoWhiteSpace) {
  Json value = parse_json(R"({"data": [{"x": [1.5, 2], "t": "\u00e9"}], "layout": {}})", "t");
  // The input without its spaces: compact style changes the white space only, and characters
  // outside ASCII stay escaped.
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
