#include "common/number_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "tests/support/case_name.hpp"

namespace quorvi {
namespace {

struct ReprCase {
  double value;
  const char* text;  // what Python's repr() prints
};

class ReprTest : public testing::TestWithParam<ReprCase> {};

TEST_P(ReprTest, MatchesPythonRepr) { EXPECT_EQ(format_real(GetParam().value), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Values, ReprTest,
    testing::Values(ReprCase{1.0, "1.0"}, ReprCase{0.0, "0.0"}, ReprCase{-0.0, "-0.0"},
                    ReprCase{0.25, "0.25"}, ReprCase{3.5e-05, "3.5e-05"},
                    ReprCase{0.0001, "0.0001"}, ReprCase{0.00012, "0.00012"},
                    ReprCase{1e-05, "1e-05"}, ReprCase{1e15, "1000000000000000.0"},
                    ReprCase{1e16, "1e+16"}, ReprCase{123456789012345.6, "123456789012345.6"},
                    ReprCase{12345678901234567.0, "1.2345678901234568e+16"}, ReprCase{0.1, "0.1"},
                    ReprCase{2.5, "2.5"}, ReprCase{-1234.5, "-1234.5"}, ReprCase{5e-324, "5e-324"},
                    ReprCase{1.7976931348623157e308, "1.7976931348623157e+308"},
                    ReprCase{0.07145620, "0.0714562"}, ReprCase{1e100, "1e+100"},
                    ReprCase{std::numeric_limits<double>::infinity(), "inf"},
                    ReprCase{-std::numeric_limits<double>::infinity(), "-inf"},
                    ReprCase{std::nan(""), "nan"}),
    [](const auto& info) { return testing_support::case_name(info.param.text); });

TEST(ParseReal, AcceptsTheFormsWritersProduce) {
  EXPECT_EQ(parse_real("1"), 1.0);
  EXPECT_EQ(parse_real("+1.5"), 1.5);
  EXPECT_EQ(parse_real("-0.5"), -0.5);
  EXPECT_EQ(parse_real("3.5e-05"), 3.5e-05);
  EXPECT_EQ(parse_real(".5"), 0.5);
  EXPECT_EQ(parse_real("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_real("1e-400"), 0.0);
  EXPECT_TRUE(std::isinf(*parse_real("inf")));
  EXPECT_TRUE(std::isinf(*parse_real("-Infinity")));
}

TEST(ParseReal, RejectsEverythingElse) {
  for (const char* text : {"", " 1", "1 ", "0x10", "1,5", "abc", "1e", "+", "+-1", "++1", "C1"}) {
    EXPECT_EQ(parse_real(text), std::nullopt) << text;
  }
}

struct TruncationCase {
  const char* name;
  double value;
  std::optional<std::int64_t> state;
};

class TruncatedIntegerTest : public testing::TestWithParam<TruncationCase> {};

TEST_P(TruncatedIntegerTest, TruncatesTowardZeroWithinTheSigned64BitRange) {
  EXPECT_EQ(truncated_integer(GetParam().value), GetParam().state);
}

constexpr double two_to_63 = 9223372036854775808.0;
const double infinity = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Values, TruncatedIntegerTest,
    testing::Values(
        TruncationCase{"positive_fraction", 2.7, 2}, TruncationCase{"negative_fraction", -1.9, -1},
        TruncationCase{"negative_zero", -0.0, 0}, TruncationCase{"small_negative", -0.5, 0},
        TruncationCase{"largest_below_2_63", std::nextafter(two_to_63, 0.0),
                       std::int64_t{9223372036854774784}},
        TruncationCase{"two_to_63", two_to_63, std::nullopt},
        TruncationCase{"minus_two_to_63", -two_to_63, std::numeric_limits<std::int64_t>::min()},
        TruncationCase{"below_minus_two_to_63", std::nextafter(-two_to_63, -infinity),
                       std::nullopt},
        TruncationCase{"infinity", infinity, std::nullopt},
        TruncationCase{"minus_infinity", -infinity, std::nullopt},
        TruncationCase{"nan", std::nan(""), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvi
