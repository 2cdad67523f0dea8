#include "common/number_format.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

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

// The bits that glibc's strtod gives (correctly rounded, as the C standard recommends and glibc
// guarantees), and where the standard library has floating-point from_chars, that it gives the
// same.
std::uint64_t reference_bits(const std::string& text) {
  const double value = std::strtod(text.c_str(), nullptr);
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
  double from_chars_value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), from_chars_value);
  if (ec == std::errc() && end == text.data() + text.size()) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(from_chars_value), std::bit_cast<std::uint64_t>(value))
        << "from_chars and strtod differ on " << text;
  }
#endif
  return std::bit_cast<std::uint64_t>(value);
}

void expect_bit_identical(const std::string& text) {
  const std::optional<double> parsed = parse_real(text);
  ASSERT_TRUE(parsed.has_value()) << text;
  EXPECT_EQ(std::bit_cast<std::uint64_t>(*parsed), reference_bits(text)) << text;
}

// Texts where a parser that is not correctly rounded goes wrong: the ends of the normal and
// subnormal ranges, decimal texts within a hair of the midpoint between two doubles, and more
// digits than any double needs.
TEST(ParseReal, GivesTheCorrectlyRoundedValue) {
  const std::vector<std::string> texts = {
      "0", "-0", "0.1", "0.3", "1e23", "8.41e21", "5e-324", "-5e-324", "4.9406564584124654e-324",
      // half the smallest subnormal lies between these two; exactly half rounds to even, zero
      "2.4703282292062327e-324", "2.4703282292062328e-324",
      "2."
      "4703282292062327208828439643411068618252990130716238221279284125033775363510437593264991818"
      "0817e-324",
      "1e-320", "2.2250738585072011e-308", "2.2250738585072012e-308", "2.2250738585072014e-308",
      "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308",
      // 2^53 + 1 is halfway between 2^53 and 2^53 + 2: even below it, odd above it
      "9007199254740993", "9007199254740993.000000000000000000000000000001", "9007199254740995",
      "9007199254740992.999999999999999999999999999999",
      // 1 + 2^-53, halfway between 1 and the next double, and a hair above and below it
      "1.00000000000000011102230246251565404236316680908203125",
      "1.00000000000000011102230246251565404236316680908203125000000000000000000001",
      "1.00000000000000011102230246251565404236316680908203124999999999999999999999",
      "7.3177701707893310e+15", "2.0000000000000001110223024625156540423631668090820312",
      "3.14159265358979323846264338327950288419716939937510582097494459230781640628620899",
      "123456789012345678901234567890", "0.000000000000000000000000000000000000000001e42", ".5",
      "1.", "+1.5", "1E+2", "1e-5", "-1.5e-310"};
  for (const std::string& text : texts) expect_bit_identical(text);

  // Digit strings far longer than the 19 that fit in a 64-bit integer, either side of a midpoint.
  std::string long_text = "0." + std::string(700, '0') + "1e700";
  expect_bit_identical(long_text);
  expect_bit_identical("1" + std::string(400, '0') + "e-400");
  expect_bit_identical(std::string(320, '9'));
  expect_bit_identical("1" + std::string(308, '9'));
}

// Random doubles across the whole range of exponents, written with 17 significant digits (always
// enough to read back), with 25 (beyond) and in the shortest form.
TEST(ParseReal, ReadsBackRandomDoublesBitForBit) {
  std::mt19937_64 bits(20240517);
  for (int i = 0; i < 20000; ++i) {
    const double value = std::bit_cast<double>(bits());
    if (!std::isfinite(value)) continue;
    char text[64];
    for (const char* format : {"%.16e", "%.24e"}) {
      std::snprintf(text, sizeof text, format, value);
      expect_bit_identical(text);
    }
    const auto written = std::to_chars(text, text + sizeof text, value);
    const std::optional<double> shortest = parse_real(std::string(text, written.ptr));
    ASSERT_TRUE(shortest.has_value()) << text;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*shortest), std::bit_cast<std::uint64_t>(value)) << text;
  }
}

TEST(ParseReal, ReadsNotANumberInTheFormsWritersUse) {
  for (const char* text : {"nan", "NaN", "-nan", "NAN", "nan(123)"}) {
    const std::optional<double> parsed = parse_real(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_TRUE(std::isnan(*parsed)) << text;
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
