#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "table/labelled_table.hpp"

namespace quorvi {

// The lines on which a table read from text stands, 1-based and counting every line of the text
// (blank ones and those inside quoted fields too), so that a message can point into the file: the
// header's and, for each row, the line of its first field. A label's column in the file is its
// field number: 1 for every row label, 2 onwards for the column labels.
struct TsvLines {
  std::size_t header = 0;
  std::vector<std::size_t> rows;
};

// What becomes of a missing-value marker other than the empty field. A reader that refuses missing
// cells keeps the marker as a Text, so that its message can say what stands in the file ("NA")
// where a missing cell could only be called empty.
enum class MarkerCells { Missing, KeptAsText };

// How a column named in neither list of TsvOptions is typed. EachCell suits a matrix of states.
// WholeColumn suits a table of mixed columns, such as a classification, where typing each cell on
// its own would turn a cohort named 1999 into the number 1999.0 and make one column hold numbers
// beside texts: the column holds numbers when every cell reads as one, and every cell as written
// as soon as one does not.
enum class ColumnTyping { EachCell, WholeColumn };

struct TsvOptions {
  // Names the text in every message and becomes the table's source: the file's path, as a rule.
  std::string source_name = {};
  // Columns whose cells are kept as written, numbers too.
  std::vector<std::string> text_columns = {};
  // Columns whose cells are typed each on its own; this list wins over text_columns.
  std::vector<std::string> number_columns = {};
  // How every other column is typed.
  ColumnTyping other_columns = ColumnTyping::EachCell;
  // Whether markers other than the empty field are missing cells or Texts holding the marker.
  MarkerCells markers = MarkerCells::Missing;
  // When set, receives the lines on which the header and the rows stand.
  TsvLines* lines = nullptr;
};

// Tab-separated text with the first line as column labels and the first field of each line as
// the row label. Fields may be double-quoted (a doubled quote stands for one, and tabs and line
// breaks may stand inside); a line ends at a line feed, a carriage return and line feed, or a
// carriage return alone; a byte-order mark at the start is skipped. Lines without data (empty, or
// only tabs, as spreadsheet programs write them after the last row) are ignored at the end of the
// text and refused anywhere else, since there they may stand for a row that was lost. An empty
// field or a missing-value marker such as NA is a missing cell, a field that reads as a number a
// Number, anything else a Text, each column typed as the options say. Every line must have as many
// fields as the header. UTF-16 text is refused as such, with the hint to save it as UTF-8. Errors
// name the source, line and column.
LabelledTable parse_tsv(std::string_view text, const TsvOptions& options);

// The table as tab-separated text: a header whose first field is the index name, one line per
// row, a line feed after each; numbers in Python's repr form, missing cells empty, fields holding
// a tab, a quote or a line break quoted with inner quotes doubled.
std::string format_tsv(const LabelledTable& table);
void write_tsv(const std::string& path, const LabelledTable& table);

// True for the markers that a Python table reader takes as missing ("", "NA", "NaN", "null", ...).
bool is_missing_marker(std::string_view field);

}  // namespace quorvi
