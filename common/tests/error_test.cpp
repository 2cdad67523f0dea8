/*
 * Pins down how text from outside is made fit for an error message: bytes that are not printable,
 * valid UTF-8 become \xNN, and an excerpt is cut after sixty bytes with "..." added. The table
 * tests excerpts with and without quotes, and the last test puts a whole message through Error.
 */
#include "common/error.hpp"

#include <gtest/gtest.h>

namespace quorvi {
namespace {

using namespace std::string_literals;

struct ExcerptCase {
  const char* name;
  std::string text;
  std::string shown;
};

class ExcerptTest : public testing::TestWithParam<ExcerptCase> {};

TEST_P(ExcerptTest, ShowsAtMostSixtyPrintableBytes) {
  EXPECT_EQ(excerpt(GetParam().text), GetParam().shown);
  EXPECT_EQ(quoted_excerpt(GetParam().text), "'" + GetParam().shown + "'");
}

// The limit counts bytes before escaping: 59 letters and two tabs are 61 bytes, so one tab is kept
// and shown as four characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExcerptTest,
    testing::Values(
        ExcerptCase{"Short", "S 1", "S 1"},
        ExcerptCase{"Characters", "K\xc3\xb6ln \xf0\x9f\xa7\xac", "K\xc3\xb6ln \xf0\x9f\xa7\xac"},
        ExcerptCase{"ControlBytes", "a\0b\tc\nd\x7f"s, "a\\x00b\\x09c\\x0ad\\x7f"},
        ExcerptCase{"InvalidBytes", "Caf\xe9 \xc3 \xed\xa0\x80", "Caf\\xe9 \\xc3 \\xed\\xa0\\x80"},
        ExcerptCase{"SixtyBytes", std::string(60, 'x'), std::string(60, 'x')},
        ExcerptCase{"Megabyte", std::string(1 << 20, 'x'), std::string(60, 'x') + "..."},
        // never half a character
        ExcerptCase{"CutBeforeACharacter", std::string(59, 'x') + "\xc3\xa9",
                    std::string(59, 'x') + "..."},
        ExcerptCase{"EscapesAfterTheCut", std::string(59, 'x') + "\t\t",
                    std::string(59, 'x') + "\\x09..."}),
    [](const testing::TestParamInfo<ExcerptCase>& info) { return info.param.name; });

TEST(ErrorTest, TheWholeMessageIsPrintableOnOneLine) {
  // The `s` suffix keeps the zero byte in the literal; left unescaped, it would end the text that
  // what() returns.
  const Error error("cannot open '/data/Caf\xe9\tstudy\n.tsv': "s + "No such file\0 or folder"s);
  EXPECT_EQ(std::string(error.what()),
            "cannot open '/data/Caf\\xe9\\x09study\\x0a.tsv': No such file\\x00 or folder");
}

}  // namespace
}  // namespace quorvi
