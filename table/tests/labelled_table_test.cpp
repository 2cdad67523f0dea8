/*
 * Checks the table operations: selection, transposing, joining, stacking, copying runs of cells,
 * sorting, rounding and appending a column. Most fixtures are short tab-separated texts read by
 * parse_tsv, so a change in how fields are typed can fail tests here as well. Expected results are
 * written out by hand, except in the large sort test, which computes its order with
 * std::stable_sort over the public cell comparison.
 */
#include "table/labelled_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "table/tsv.hpp"

namespace quorvi {
namespace {

// The source name comes back inside quotes in error messages, and an empty field in the text
// becomes a missing cell.
LabelledTable table_of(std::string_view text) {
  return parse_tsv(text, {.source_name = "fixture"});
}

TEST(LabelledTable, SelectionByAbsentLabelNamesIt) {
  LabelledTable t = table_of("g\ta\tb\nX\t1\t2\n");
  EXPECT_EQ(select_columns(t, {"b"}).cell(0, 0), Cell::of_number(2));
  try {
    // X exists and TP53 does not, so the message must name the label that failed and not the first
    // one asked for. FAIL is reached only when nothing was thrown.
    select_rows(t, {"X", "TP53"});
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "'fixture': no row labelled 'TP53'");
  }
}

TEST(LabelledTable, TransposeSwapsLabelsAndCells) {
  LabelledTable t = transpose(table_of("g\ta\tb\nX\t1\tC2\nY\t\t4\n"));
  EXPECT_EQ(t.row_labels(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(t.column_labels(), (std::vector<std::string>{"X", "Y"}));
  // Row b, column X was row X, column b before. The missing cell below was the empty field of row
  // Y, column a.
  EXPECT_EQ(t.cell(1, 0), Cell::of_text("C2"));
  EXPECT_TRUE(t.cell(0, 1).is_missing());
}

TEST(LabelledTable, JoinSideBySideTakesTheUnionOfRows) {
  LabelledTable left = table_of("g\ts1\nA\t1\nB\t2\n");
  LabelledTable right = table_of("g\ts2\nC\t7\nA\t5\n");
  LabelledTable j = join_side_by_side(left, right);
  // The left table's rows keep their order and the right table's new ones follow, although C
  // stands before A on the right. The 5 of A sits in the right table's second row, so cells are
  // matched by label and not by position.
  EXPECT_EQ(j.row_labels(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(j.column_labels(), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(j.cell(0, 1), Cell::of_number(5));
  EXPECT_TRUE(j.cell(1, 1).is_missing());
  EXPECT_TRUE(j.cell(2, 0).is_missing());
  EXPECT_EQ(j.cell(2, 1), Cell::of_number(7));
}

// A run of cells copied at once: numbers, texts and missing cells land where they belong, over
// cells of every kind, and the texts are the destination's own.
TEST(LabelledTable, CopiedRunsOfCellsKeepEveryKind) {
  LabelledTable to = table_of("g\ta\tb\tc\td\te\nX\told\t1\tkept\tT\t\n");
  {
    // This source is destroyed at the end of the block, before the checks, so a text that still
    // pointed into it would show up there.
    const LabelledTable from = table_of("g\tp\tq\tr\ts\nY\tnew\t\t2.5\tU\n");
    // The arguments are the target's row and column, the source, its row and column, and the
    // count. The two runs put a text over a text, a missing cell over a number, a number over a
    // text and a text over a missing cell; column c between them must stay untouched.
    to.copy_cells(0, 0, from, 0, 0, 2);
    to.copy_cells(0, 3, from, 0, 2, 2);
  }
  EXPECT_EQ(to.cell(0, 0), Cell::of_text("new"));
  EXPECT_TRUE(to.cell(0, 1).is_missing());
  EXPECT_EQ(to.cell(0, 2), Cell::of_text("kept"));
  EXPECT_EQ(to.cell(0, 3), Cell::of_number(2.5));
  EXPECT_EQ(to.cell(0, 4), Cell::of_text("U"));
}

TEST(LabelledTable, StackTakesTheUnionOfColumns) {
  LabelledTable top = table_of("s\tC1\tset\nx\t0.5\tA\n");
  // The shared columns stand in another order here, so 0.25 has to move from the third column to
  // the first.
  LabelledTable bottom = table_of("s\tset\textra\tC1\ny\tB\t9\t0.25\n");
  LabelledTable st = stack(top, bottom);
  EXPECT_EQ(st.column_labels(), (std::vector<std::string>{"C1", "set", "extra"}));
  EXPECT_EQ(st.row_labels(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(st.cell(1, 0), Cell::of_number(0.25));
  EXPECT_EQ(st.cell(1, 1), Cell::of_text("B"));
  EXPECT_TRUE(st.cell(0, 2).is_missing());
}

TEST(LabelledTable, StableSortPutsMissingLastAndKeepsTies) {
  LabelledTable t = table_of(
      "s\tset\tconf\n"
      "a\tb\t0.5\n"
      "b\tB\t0.9\n"
      "c\t\t0.1\n"
      "d\tb\t0.5\n"
      "e\tb\t\n"
      "f\tb\t0.2\n");
  std::vector<std::size_t> order = stable_sort_order(t, {"set", "conf"});
  // B sorts before b. Within b, 0.2 comes first, then the tied rows 0 and 3 in their first order,
  // then row 4 without a conf. Row 2 has the lowest conf but no set, so it is last.
  EXPECT_EQ(order, (std::vector<std::size_t>{1, 5, 0, 3, 4, 2}));
}

// The sort compares precomputed keys; it must order as a stable sort by compare_cells_for_sort
// does, over numbers, texts and missing cells mixed in one column, with many ties.
TEST(LabelledTable, SortOrderIsThatOfTheCellComparison) {
  // The seed is fixed and the engine's raw output is used without a distribution, so the same
  // table arises under every standard library.
  std::mt19937_64 engine(7);
  // The two bytes of the accented letter are above 0x7F, so comparing them as signed or as
  // unsigned characters gives different orders.
  const std::vector<std::string> texts = {"C1", "C10", "C2", "1999", "", "b", "\xc3\xa9", "B"};
  LabelledTable t(std::vector<std::string>(400, "s"), {"k1", "k2", "k3"});
  for (std::size_t row = 0; row < t.rows(); ++row) {
    for (std::size_t column = 0; column < t.columns(); ++column) {
      const std::uint64_t pick = engine() % 10;
      // Five values, -1.0 to 1.0 in steps of 0.5, over 400 rows make many ties.
      if (pick < 4) t.set_number(row, column, static_cast<double>(engine() % 5) * 0.5 - 1.0);
      if (pick >= 4 && pick < 8) t.set_text(row, column, texts[engine() % texts.size()]);
      // 8 and 9 stay missing.
    }
  }
  std::vector<std::size_t> expected(t.rows());
  std::iota(expected.begin(), expected.end(), 0);
  std::stable_sort(expected.begin(), expected.end(), [&](std::size_t a, std::size_t b) {
    // Columns 2, 0, 1 are k3, k1, k2, the order of the labels passed below.
    for (std::size_t column : {2, 0, 1}) {
      const int c = compare_cells_for_sort(t, a, b, column);
      if (c != 0) return c < 0;
    }
    return false;
  });
  EXPECT_EQ(stable_sort_order(t, {"k3", "k1", "k2"}), expected);
}

TEST(LabelledTable, RoundsHalvesToEven) {
  // 62.5 thousandths lie exactly between two results and go to the even 62; the next line goes up
  // to 64, even as well.
  EXPECT_EQ(round_half_even(0.0625, 3), 0.062);
  EXPECT_EQ(round_half_even(0.0635, 3), 0.064);
  EXPECT_EQ(round_half_even(0.87312, 3), 0.873);
  EXPECT_EQ(round_half_even(0.99996, 4), 1.0);
  // The result is a negative zero, which compares equal to 0.0, so only the sign bit can show that
  // the sign was kept.
  EXPECT_TRUE(std::signbit(round_half_even(-0.00001, 4)));
}

struct LargeRoundingCase {
  const char* name;
  double value;
  int decimals;
  double rounded;
};

class LargeRounding : public testing::TestWithParam<LargeRoundingCase> {};

// Scaling these by 10^decimals would overflow or round at a coarser step than the value's own.
TEST_P(LargeRounding, ValuesWithoutDigitsAtTheScaleAreTheirOwnRounding) {
  const LargeRoundingCase& c = GetParam();
  // The comparison is exact: 1e306 with four decimals would scale to 1e310, beyond the largest
  // double of about 1.8e308, and must still come back unchanged.
  EXPECT_EQ(round_half_even(c.value, c.decimals), c.rounded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LargeRounding,
    testing::Values(LargeRoundingCase{"FourDecimalsOf1e306", 1e306, 4, 1e306},
                    LargeRoundingCase{"ThreeDecimalsOf1e306", 1e306, 3, 1e306},
                    LargeRoundingCase{"NegativeLargest", -1.7976931348623157e308, 4,
                                      -1.7976931348623157e308},
                    // 2^39 + 2^-13: its neighbours stand 1.2e-4 apart, so it has no fourth decimal.
                    LargeRoundingCase{"JustWithoutAFourthDecimal", 549755813888.0001220703125, 4,
                                      549755813888.0001220703125},
                    // Below 2^39 neighbours stand 6.1e-5 apart: the value is scaled and rounded.
                    LargeRoundingCase{"JustWithAFourthDecimal", 549755813887.50006103515625, 4,
                                      549755813887.5001},
                    LargeRoundingCase{"Infinity", HUGE_VAL, 4, HUGE_VAL}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LabelledTable, AppendingAColumnKeepsEveryCell) {
  LabelledTable t = table_of("s\ta\tb\nx\t1\tT\ny\t3\t\n");
  // The checks below use the literal index 2, so they also require the new column to be the last
  // one.
  std::size_t c = t.append_column("set");
  t.set_text(1, c, "A");
  EXPECT_EQ(t.cell(0, 1), Cell::of_text("T"));
  EXPECT_EQ(t.cell(1, 0), Cell::of_number(3));
  EXPECT_TRUE(t.cell(0, 2).is_missing());
  EXPECT_EQ(t.cell(1, 2), Cell::of_text("A"));
}

}  // namespace
}  // namespace quorvi
