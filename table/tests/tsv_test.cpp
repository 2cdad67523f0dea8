/*
 * Fixes the behaviour of parse_tsv and format_tsv from the outside. Texts are parsed and then
 * checked cell by cell, or written back and compared whole, which shows typing, quoting and number
 * format at once. Parameterised suites cover the typing of single fields, the typing of whole
 * columns and the exact wording of errors. Several inputs are chosen so that rows pass through
 * both the one-pass reading of plain digits and the general reading, which have to agree.
 */
#include "table/tsv.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "common/error.hpp"
#include "tests/support/case_name.hpp"

namespace quorvi {
namespace {

// Hands back the message of an Error, or a fixed text when parsing succeeds, so that an unexpected
// success shows as a plain mismatch. An exception of another type is not caught here and fails the
// test.
std::string error_of(std::string_view text) {
  try {
    parse_tsv(text, {.source_name = "m.tsv"});
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

// Lines without data at the end, as spreadsheet programs write them, are no rows.
TEST(ReadTsv, ReadsLabelsNumbersTextsAndMissingCells) {
  // The byte-order mark must not become part of the first label, and line ends of both kinds are
  // mixed. The last line has four tabs where the header has two: blank records are dropped before
  // fields are counted, so this is no error.
  LabelledTable t = parse_tsv(
      "\xEF\xBB\xBFgene\ts 1\t\"s\"\"2\"\r\nMYD88\t1\t2.5\r\nTP53\tNA\t\r\nSV.BCL2\tC1\t-0\n"
      "\t\t\r\n\t\n\n\t\t\t\t",
      {.source_name = "m.tsv"});
  EXPECT_EQ(t.index_name(), "gene");
  EXPECT_EQ(t.column_labels(), (std::vector<std::string>{"s 1", "s\"2"}));
  EXPECT_EQ(t.row_labels(), (std::vector<std::string>{"MYD88", "TP53", "SV.BCL2"}));
  EXPECT_EQ(t.cell(0, 0), Cell::of_number(1.0));
  EXPECT_EQ(t.cell(0, 1), Cell::of_number(2.5));
  EXPECT_TRUE(t.cell(1, 0).is_missing());
  EXPECT_TRUE(t.cell(1, 1).is_missing());
  EXPECT_EQ(t.cell(2, 0), Cell::of_text("C1"));
  // Minus zero equals zero in a comparison, so the sign bit is checked instead.
  EXPECT_TRUE(std::signbit(t.number(2, 1)));
}

TEST(ReadTsv, CarriageReturnsAloneEndLinesToo) {
  // The form written from line feeds serves as the reference for both other texts. Writing
  // normalises it: 1 becomes 1.0 and q loses its quotes, while the field with a line feed keeps
  // them.
  const std::string lf = format_tsv(
      parse_tsv("g\ta\tb\nMYD88\t1\t\"x\ny\"\nTP53\t\"q\"\t2\n", {.source_name = "m.tsv"}));
  EXPECT_EQ(lf, "g\ta\tb\nMYD88\t1.0\t\"x\ny\"\nTP53\tq\t2.0\n");
  // The first text ends its lines with carriage returns alone; the second mixes two kinds of line
  // end and has none after its last row. The line feed inside the quotes is data in both.
  for (const char* text : {"g\ta\tb\rMYD88\t1\t\"x\ny\"\rTP53\t\"q\"\t2\r",
                           "g\ta\tb\r\nMYD88\t1\t\"x\ny\"\rTP53\t\"q\"\t2"}) {
    EXPECT_EQ(format_tsv(parse_tsv(text, {.source_name = "m.tsv"})), lf) << text;
  }
}

TEST(ReadTsv, EverySpellingOfNaNIsAMissingCell) {
  // None of these three is in the marker list; they are read as numbers first and become missing
  // because the number is NaN.
  LabelledTable t = parse_tsv("g\ta\tb\tc\nX\tNAN\t+nan\tnan(1)\n", {.source_name = "m.tsv"});
  for (std::size_t c = 0; c < 3; ++c) EXPECT_TRUE(t.cell(0, c).is_missing()) << c;
}

// A reader that refuses missing cells keeps the markers as written, to name them; an empty field
// has nothing to keep.
TEST(ReadTsv, MarkersMayBeKeptAsWritten) {
  TsvLines lines;
  const LabelledTable t =
      parse_tsv("g\ta\tb\tc\td\te\nX\tNA\t\t+nan\tnull\t1\n",
                {.source_name = "m.tsv", .markers = MarkerCells::KeptAsText, .lines = &lines});
  // NA and null are kept through the marker list, +nan through the NaN check after number parsing.
  // Both ways end in store_missing, which leaves an empty field missing whatever the option says.
  EXPECT_EQ(t.cell(0, 0), Cell::of_text("NA"));
  EXPECT_TRUE(t.cell(0, 1).is_missing());
  EXPECT_EQ(t.cell(0, 2), Cell::of_text("+nan"));
  EXPECT_EQ(t.cell(0, 3), Cell::of_text("null"));
  EXPECT_EQ(t.cell(0, 4), Cell::of_number(1.0));
}

TEST(ReadTsv, QuotedFieldsMayHoldTabsAndLineBreaks) {
  // The last row ends with the text and not with a line break, and must still be complete.
  LabelledTable t =
      parse_tsv("id\tnote\n\"a\tb\"\t\"line\nbreak\"\nlast\tx", {.source_name = "m.tsv"});
  EXPECT_EQ(t.row_labels(), (std::vector<std::string>{"a\tb", "last"}));
  EXPECT_EQ(t.text(0, 0), "line\nbreak");
  EXPECT_EQ(t.text(1, 0), "x");
}

// Line breaks inside quotes and lone carriage returns count as lines.
TEST(ReadTsv, KeepsTheLineOfTheHeaderAndOfEachRow) {
  TsvLines lines;
  parse_tsv("g\ta\r\nA\t\"x\n\ny\"\nB\t1\rC\t2\n\t\n", {.source_name = "m.tsv", .lines = &lines});
  EXPECT_EQ(lines.header, 1u);
  EXPECT_EQ(lines.rows, (std::vector<std::size_t>{2, 5, 6}));
}

// Rows of digits, as most of an alteration matrix is, beside rows that only begin like them: each
// reads as the same row would read among any other rows.
TEST(ReadTsv, RowsOfDigitsReadAsOtherRowsDo) {
  TsvLines lines;
  // A, G and F mix digits with and without ".0", so they need the one-pass reading for mixed
  // widths. B fails it at 2.5, C at 12, D at its quoted label and E at "1.", and each is then read
  // again from its start by the general path. The row with an empty label is still data, because
  // it holds digits.
  const LabelledTable t = parse_tsv(
      "g\ta\tb\tc\nA\t1\t0.0\t2\r\nB\t1\t0\t2.5\rC\t1.0\t12\t3\n\"D\"\t0\t1\t1\n"
      "E\t1.\t1.00\tNA\n\t4\t5\t6\nG\t1\t1\t1.0\nF\t7\t8\t9.0",
      {.source_name = "m.tsv", .markers = MarkerCells::KeptAsText, .lines = &lines});
  EXPECT_EQ(format_tsv(t),
            "g\ta\tb\tc\nA\t1.0\t0.0\t2.0\nB\t1.0\t0.0\t2.5\nC\t1.0\t12.0\t3.0\n"
            "D\t0.0\t1.0\t1.0\nE\t1.0\t1.0\tNA\n\t4.0\t5.0\t6.0\nG\t1.0\t1.0\t1.0\n"
            "F\t7.0\t8.0\t9.0\n");
  EXPECT_EQ(t.kind(4, 2), CellKind::Text);
  // Both ways of reading must record lines, or the list would come out short or shifted.
  EXPECT_EQ(lines.rows, (std::vector<std::size_t>{2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(ReadTsv, AHeaderAloneGivesNoRows) {
  // A header without rows is a valid table, unlike a text without a header, which is refused.
  LabelledTable t = parse_tsv("sample\tC1\tC2\n", {.source_name = "m.tsv"});
  EXPECT_EQ(t.rows(), 0u);
  EXPECT_EQ(t.columns(), 2u);
}

TEST(ReadTsv, AWideHeaderOverManyBlankLinesReservesNoCellsForThem) {
  // 10^6 columns and 10^6 line feeds: room for 10^12 cells would exhaust any memory.
  std::string text = "g";
  for (int i = 0; i < 1000000; ++i) text.append("\tc");
  text.append(1000000, '\n');
  // The text has 3,000,001 bytes, so with 10^6 columns at most 3 rows can follow, and room is
  // reserved for that many instead of one per line feed.
  LabelledTable t = parse_tsv(text, {.source_name = "wide.tsv"});
  EXPECT_EQ(t.columns(), 1000000u);
  EXPECT_EQ(t.rows(), 0u);
}

// How one field is typed: the short forms that most cells take, their near neighbours, and the
// missing-value markers among fields that begin alike.
struct FieldCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  // Goes into the text unquoted, so a tab or line break here would change the record itself.
  const char* field;
  Cell cell;
};

// Without this, GoogleTest would print the struct as raw bytes. It is found by argument-dependent
// lookup, so it has to stay in the namespace of the type.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class FieldTypingTest : public testing::TestWithParam<FieldCase> {};

TEST_P(FieldTypingTest, FieldReadsAsItsNumberTextOrMissingCell) {
  const FieldCase& c = GetParam();
  // With a single column, a digit alone or followed by ".0" makes the whole row plain and is read
  // by next_plain_states; the other forms go on to store_field.
  const LabelledTable t =
      parse_tsv(std::string("g\ta\nX\t") + c.field + "\n", {.source_name = "m.tsv"});
  const Cell read = t.cell(0, 0);
  EXPECT_EQ(read, c.cell);
  // Cell equality takes -0.0 for 0.0.
  if (read.kind == CellKind::Number) {
    EXPECT_EQ(std::signbit(read.number), std::signbit(c.cell.number));
  }
}

// The near neighbours guard the shortcuts. "1.O" ends in a letter and must not pass for "1.0";
// "1.#IND" begins like a number but is a marker; "Nope" and "#1" begin like markers but are in no
// list, so they stay texts.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldTypingTest,
    testing::Values(FieldCase{"Digit", "7", Cell::of_number(7.0)},
                    FieldCase{"DigitPointZero", "2.0", Cell::of_number(2.0)},
                    FieldCase{"ZeroPointZero", "0.0", Cell::of_number(0.0)},
                    FieldCase{"NinePointZero", "9.0", Cell::of_number(9.0)},
                    FieldCase{"DigitPointFive", "1.5", Cell::of_number(1.5)},
                    FieldCase{"DigitPointZeroZero", "1.00", Cell::of_number(1.0)},
                    FieldCase{"NegativeDigitPointZero", "-1.0", Cell::of_number(-1.0)},
                    FieldCase{"NegativeZeroPointZero", "-0.0", Cell::of_number(-0.0)},
                    FieldCase{"TwoDigitsPointZero", "10.0", Cell::of_number(10.0)},
                    FieldCase{"DigitPointOh", "1.O", Cell::of_text("1.O")},
                    FieldCase{"DigitCommaZero", "1,0", Cell::of_text("1,0")},
                    FieldCase{"IndefiniteMarker", "1.#IND", Cell::missing()},
                    FieldCase{"QuietNaNMarker", "1.#QNAN", Cell::missing()},
                    FieldCase{"NotAvailableMarker", "#N/A", Cell::missing()},
                    FieldCase{"AngledMarker", "<NA>", Cell::missing()},
                    FieldCase{"NoneMarker", "None", Cell::missing()},
                    FieldCase{"NegativeNaNMarker", "-NaN", Cell::missing()},
                    FieldCase{"SlashMarker", "n/a", Cell::missing()},
                    FieldCase{"TextLikeAMarker", "Nope", Cell::of_text("Nope")},
                    FieldCase{"HashText", "#1", Cell::of_text("#1")}),
    [](const auto& info) { return std::string(info.param.name); });

// A column of a classification read with column types: the fields of one column x, how x is
// declared, and the column as written back.
struct ColumnTypeCase {
  const char* name;
  // Written into the text as they stand, so quotes here are the file's own quotes.
  std::vector<std::string> fields;
  TsvOptions types;
  // Needs one entry for each field, since both lists are walked with the same index.
  std::vector<std::string> written;
};

void PrintTo(const ColumnTypeCase& c, std::ostream* os) { *os << c.name; }

class ColumnTypesTest : public testing::TestWithParam<ColumnTypeCase> {};

TEST_P(ColumnTypesTest, TypeEachColumnAsAWhole) {
  const ColumnTypeCase& c = GetParam();
  // Lines without data at the end, a quoted field and a byte-order mark must not shift the fields
  // read again.
  std::string text = "\xEF\xBB\xBFsample\tx\tn\n";
  // The expected text grows beside the input. The last column holds the row number, so a field
  // that slipped into a neighbouring column or row would show: row 0 of the first case is "s0",
  // 1999, 0 and comes back as s0, 1999, 0.0.
  std::string written = "sample\tx\tn\n";
  for (std::size_t i = 0; i < c.fields.size(); ++i) {
    const std::string number = std::to_string(i);
    text.append("\"s").append(number).append("\"\t").append(c.fields[i]);
    text.append("\t").append(number).append("\n");
    written.append("s").append(number).append("\t").append(c.written[i]);
    written.append("\t").append(number).append(".0\n");
  }
  // Blank lines at the end, one with fewer tabs than the header, must add no row.
  text.append("\t\t\n\n\t\n");
  // The parameter is const and shared, so the source name is set on a copy.
  TsvOptions options = c.types;
  options.source_name = "c.tsv";
  EXPECT_EQ(format_tsv(parse_tsv(text, options)), written);
}

const TsvOptions x_is_text{.text_columns = {"x"}, .other_columns = ColumnTyping::WholeColumn};
// A column declared as numeric is typed cell by cell, so one text in it leaves its neighbours
// numbers.
const TsvOptions x_is_numeric{.number_columns = {"x"}, .other_columns = ColumnTyping::WholeColumn};
// Neither declared name occurs in the test's table, so x falls under the rule for other columns.
// Names without a column are no error.
const TsvOptions undeclared{
    .text_columns = {"set"}, .number_columns = {"C1"}, .other_columns = ColumnTyping::WholeColumn};

// In the case whose text comes last, the column holds numbers until "late" is read; then the kept
// spellings replace them. "+nan" was stored as missing but its spelling was kept, so it returns,
// while NA is a listed marker, never kept, and stays empty. The quoted 1.50 and 1e3 have to be
// copied when read, because the reader reuses its buffer for the next record.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColumnTypesTest,
    testing::Values(ColumnTypeCase{"TextColumnOfNumbersKeepsThemAsWritten",
                                   {"1999", "1.50", "1e3", "\"7\""},
                                   x_is_text,
                                   {"1999", "1.50", "1e3", "7"}},
                    ColumnTypeCase{"UndeclaredColumnWithOneTextKeepsEveryCellAsWritten",
                                   {"007", "1.0", "late", "2e-5"},
                                   undeclared,
                                   {"007", "1.0", "late", "2e-5"}},
                    ColumnTypeCase{"UndeclaredColumnOfNumbersHoldsNumbers",
                                   {"1999", "1.50", "1e3", "2e-5"},
                                   undeclared,
                                   {"1999.0", "1.5", "1000.0", "2e-05"}},
                    // Cells read before the first text come back as written, a NaN spelling and a
                    // quoted field too.
                    ColumnTypeCase{"UndeclaredColumnWhoseTextComesLastKeepsTheCellsBeforeIt",
                                   {"+nan", "\"1.50\"", "NA", "\"1e3\"", "late"},
                                   undeclared,
                                   {"+nan", "1.50", "", "1e3", "late"}},
                    ColumnTypeCase{"UndeclaredColumnOfNumbersAndNaNSpellingsHoldsNumbers",
                                   {"1e3", "+nan", "", "-0"},
                                   undeclared,
                                   {"1000.0", "", "", "-0.0"}},
                    ColumnTypeCase{"NumericColumnTypesEachCellOnItsOwn",
                                   {"0.50", "high", "1e3", "-0"},
                                   x_is_numeric,
                                   {"0.5", "high", "1000.0", "-0.0"}},
                    // A NaN spelling that no marker lists is a text among texts.
                    ColumnTypeCase{"MissingMarkersStayMissingInATextColumn",
                                   {"NA", "", "+nan", "C1"},
                                   x_is_text,
                                   {"", "", "+nan", "C1"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadInput {
  // A std::string and not a pointer, so that a case can hold NUL bytes when it is built with an
  // explicit length.
  std::string text;
  const char* message;
};

class BadTsvTest : public testing::TestWithParam<BadInput> {};

TEST_P(BadTsvTest, ErrorNamesFileLineAndColumn) {
  // The whole message is compared, so a change of wording or of a position breaks the case.
  EXPECT_EQ(error_of(GetParam().text), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadTsvTest,
    testing::Values(
        BadInput{"", "m.tsv: the file is empty (no header line)"},
        BadInput{"\n\n", "m.tsv: the file is empty (no header line)"},
        BadInput{"g\ta\tb\nX\t1\n", "m.tsv:2: 2 fields where the header has 3"},
        BadInput{"g\ta\nX\t1\t2\n", "m.tsv:2: 3 fields where the header has 2"},
        BadInput{"g\ta\tb\nX\t1\t2\nY\t1.0\t2\t\n", "m.tsv:3: 4 fields where the header has 3"},
        BadInput{"g\ta\tb\nX\t1\t2\nY\t1.0\r", "m.tsv:3: 2 fields where the header has 3"},
        BadInput{"g\ta\nX\t\"1\n", "m.tsv:2:3: quoted field is not closed"},
        BadInput{"g\ta\nX\t\"1\"x\n", "m.tsv:2:6: unexpected character after a closing quote"},
        BadInput{"g\ta\nX\t\xC3\x28\n", "m.tsv:2:3: invalid UTF-8"},
        BadInput{"gene\tsample\nMYD88\t1\xFF\n", "m.tsv:2:8: invalid UTF-8"},
        BadInput{"gene\tsample one\nMYD88\t\xE2\x82\n", "m.tsv:2:7: invalid UTF-8"},
        BadInput{"g\ta\nX\t\xC0\xAF\n", "m.tsv:2:3: invalid UTF-8"},          // overlong
        BadInput{"g\ta\nX\t1\xE0\x80\xAF\n", "m.tsv:2:4: invalid UTF-8"},     // overlong
        BadInput{"g\ta\nX\t\xF0\x8F\xBF\xBF\n", "m.tsv:2:3: invalid UTF-8"},  // overlong
        BadInput{"g\ta\nX\t\xED\xA0\x80\n", "m.tsv:2:3: invalid UTF-8"},      // surrogate
        BadInput{"g\ta\nX\t\xF4\x90\x80\x80\n", "m.tsv:2:3: invalid UTF-8"},  // > U+10FFFF
        BadInput{"g\ta\rX\t1\r\"y\rz\"\t2\t3\r", "m.tsv:3: 3 fields where the header has 2"},
        BadInput{"g\ta\r\"y\rz\"\t\xC3\r", "m.tsv:3:4: invalid UTF-8"},
        // UTF-16, with a byte-order mark of either order or without one.
        BadInput{"\xFF\xFEg\0",
                 "m.tsv: the file is UTF-16 text (it begins with a UTF-16 byte-order "
                 "mark), not UTF-8; save it as UTF-8"},
        BadInput{std::string("\xFE\xFF\0g\0\t\0a", 8),
                 "m.tsv: the file is UTF-16 text (it begins with a UTF-16 byte-order mark), not "
                 "UTF-8; save it as UTF-8"},
        BadInput{std::string("g\0\t\0a\0\n\0X\0\t\0001\0\n\0", 16),
                 "m.tsv: the file is UTF-16 text (NUL bytes among its first bytes), not UTF-8; "
                 "save it as UTF-8"},
        // Lines without data anywhere but at the end, where they may stand for a lost row.
        BadInput{"g\ta\n\nX\t1\n",
                 "m.tsv:2: a line without data (empty, or only tabs) stands before line 3; only "
                 "the end of a file may hold such lines"},
        BadInput{"g\ta\tb\nX\t1\t2\n\t\t\r\n\t\n\"Y\"\t1\t2\n",
                 "m.tsv:3: a line without data (empty, or only tabs) stands before line 5; only "
                 "the end of a file may hold such lines"},
        BadInput{"\t\ng\ta\nX\t1\n",
                 "m.tsv:1: a line without data (empty, or only tabs) stands before line 2; only "
                 "the end of a file may hold such lines"}),
    [](const auto& info) {
      // Several cases share a message, as the first two do, so the index is needed to keep the
      // test names unique.
      return std::to_string(info.index) + "_" + testing_support::case_name(info.param.message);
    });

TEST(WriteTsv, WritesReprNumbersEmptyMissingAndQuotesWhereNeeded) {
  LabelledTable t({"plain", "tab\there", "quo\"te"}, {"C1", "PredictedCluster"});
  t.set_index_name("sample");
  t.set_number(0, 0, 1.0);
  t.set_text(0, 1, "C1");
  t.set_number(1, 0, 3.5e-05);
  t.set_number(2, 0, 0.25);
  t.set_text(2, 1, "line\nbreak");
  // Row labels follow the same quoting rule as cells. The second row's last cell was never set, so
  // its line ends with a tab: the separator is written even before a missing cell, which keeps the
  // number of fields equal on every line.
  EXPECT_EQ(format_tsv(t),
            "sample\tC1\tPredictedCluster\n"
            "plain\t1.0\tC1\n"
            "\"tab\there\"\t3.5e-05\t\n"
            "\"quo\"\"te\"\t0.25\t\"line\nbreak\"\n");
}

TEST(WriteTsv, ANaNNumberIsWrittenAsAMissingCell) {
  LabelledTable t({"r"}, {"a", "b"});
  t.set_index_name("id");
  t.set_number(0, 0, std::nan(""));
  // A NaN with its sign bit set must come out empty as well, not as some spelling of a negative
  // NaN.
  t.set_number(0, 1, -std::nan(""));
  EXPECT_EQ(format_tsv(t), "id\ta\tb\nr\t\t\n");
}

TEST(WriteTsv, WrittenTextReadsBackToTheSameTable) {
  LabelledTable t({"r\"1", "r 2"}, {"a", "b\tc"});
  t.set_index_name("id");
  t.set_number(0, 0, 0.1);
  t.set_text(0, 1, "x\"y");
  // Equality after the round trip is exact, so 0.1 and -2e-300 must be written with enough digits
  // to give back the same double. The cell at row 1, column 0 is left unset so that a missing cell
  // makes the trip too.
  t.set_number(1, 1, -2e-300);
  LabelledTable back = parse_tsv(format_tsv(t), {.source_name = "round.tsv"});
  EXPECT_EQ(back.row_labels(), t.row_labels());
  EXPECT_EQ(back.column_labels(), t.column_labels());
  for (std::size_t r = 0; r < 2; ++r) {
    for (std::size_t c = 0; c < 2; ++c) EXPECT_EQ(back.cell(r, c), t.cell(r, c));
  }
}

TEST(WriteTsv, AnIndexNameThatBeginsWithAByteOrderMarkKeepsIt) {
  LabelledTable t({"r"}, {"a"});
  t.set_index_name("\xEF\xBB\xBFid");
  // The quote now stands first in the text, so the reader does not take the mark for the file's
  // own and strip it. Unquoted, the name would come back as plain "id".
  EXPECT_EQ(format_tsv(t), "\"\xEF\xBB\xBFid\"\ta\nr\t\n");
  EXPECT_EQ(parse_tsv(format_tsv(t), {.source_name = "bom.tsv"}).index_name(), t.index_name());
}

}  // namespace
}  // namespace quorvi
