#pragma once

#include <ostream>

#include "table/labelled_table.hpp"

namespace quorvi {

// Prints a table as aligned plain text for people reading a log: the index name and column labels,
// then one line per row, numbers with a few decimals. More than 60 rows are shortened to the first
// and last five around a line of dots, followed by the numbers of rows and columns. An empty table
// prints a short note that names its columns.
void render_table(const LabelledTable& table, std::ostream& out);

}  // namespace quorvi
