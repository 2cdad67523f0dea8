// The feature reduction on whatever table the matrix reader makes of arbitrary bytes. It either
// fails with our error or gives the 21 features for every sample, whose cells the state check
// then sees; a matrix with features as rows gives the same result when it is handed over
// transposed.
#include <cstdint>

#include "common/error.hpp"
#include "format_data.hpp"
#include "fuzz_support.hpp"
#include "table/tsv.hpp"

namespace {

std::optional<quorvi::LabelledTable> reduced(const quorvi::LabelledTable& table) {
  try {
    return quorvi::construct_reduced_winning_version(table);
  } catch (const quorvi::Error&) {
    return std::nullopt;
  }
}

bool same_numbers(const quorvi::LabelledTable& a, const quorvi::LabelledTable& b) {
  if (a.row_labels() != b.row_labels() || a.column_labels() != b.column_labels()) return false;
  for (std::size_t r = 0; r < a.rows(); ++r) {
    for (std::size_t c = 0; c < a.columns(); ++c) {
      if (a.kind(r, c) != quorvi::CellKind::Number || b.kind(r, c) != quorvi::CellKind::Number ||
          a.number(r, c) != b.number(r, c)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  quorvi::LabelledTable matrix;
  try {
    matrix = quorvi::parse_alteration_matrix(text, "matrix.tsv");
  } catch (const quorvi::Error&) {
    return 0;
  }
  std::optional<quorvi::LabelledTable> result = reduced(matrix);
  if (!result) return 0;
  const bool features_are_rows = matrix.find_row("MYD88").has_value();
  const std::size_t samples = features_are_rows ? matrix.columns() : matrix.rows();
  FUZZ_CHECK(result->rows() == samples, "one row per sample");
  FUZZ_CHECK(result->column_labels() == quorvi::reduced_feature_names(), "the 21 features");
  const quorvi::StateCheck check = quorvi::check_alteration_states(matrix);
  FUZZ_CHECK(check.cells == samples * quorvi::required_labels().size(), "every counted cell seen");
  quorvi::state_warnings(check, matrix.source());
  if (features_are_rows && !matrix.find_column("MYD88")) {
    std::optional<quorvi::LabelledTable> transposed = reduced(quorvi::transpose(matrix));
    FUZZ_CHECK(transposed.has_value(), "the transposed matrix reduces too");
    FUZZ_CHECK(same_numbers(*result, *transposed), "either orientation gives the same features");
  }
  return 0;
}
