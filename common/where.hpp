#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

// A diagnostic names the place first and then what is wrong there, as in
//   'user_data/dataset_log.json': the dataset log is not a JSON object
//   'x.tsv', row 'MYD88', column 'S1': empty cell where a number is required
// so that every message about a file, a cell or a member reads alike, whichever program or module
// gives it. A file is named by its path in single quotes; a position in a text (path:line:column,
// as the readers give it) stays unquoted, in the form that editors and compilers use.

namespace quorvi {

// "where: what".
inline std::string where_what(std::string_view where, std::string_view what) {
  std::string message(where);
  message += ": ";
  message += what;
  return message;
}

// A file as a message names it: its whole path, in single quotes.
inline std::string quoted_path(std::string_view path) {
  std::string shown(1, '\'');
  shown += path;
  shown += '\'';
  return shown;
}

// The place of a cell: the table (a quoted path or a description), then the cell's row and column
// labels, each quoted and cut to an excerpt.
inline std::string cell_place(std::string_view table, std::string_view row_label,
                              std::string_view column_label) {
  std::string place(table);
  place += ", row ";
  place += quoted_excerpt(row_label);
  place += ", column ";
  place += quoted_excerpt(column_label);
  return place;
}

}  // namespace quorvi
