// check_resources <resources_path>: checks that a resources root agrees with itself. Every
// reference cohort that ships both its alteration matrix and its predictions table is classified
// anew with the root's networks, and the result is compared with the shipped table at its four
// decimals. Whoever updates the model folder or a reference cohort finds out this way that the
// two no longer agree. One line per cohort; exit status 1 on any disagreement.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/cli.hpp"
#include "common/clusters.hpp"
#include "common/error.hpp"
#include "common/files.hpp"
#include "paths/roots.hpp"
#include "table/tsv.hpp"
#include "tool_functions.hpp"

namespace quorvi {
namespace {

// The shipped tables are the generator's, rounded as it rounds them.
constexpr int kShippedDecimals = predictions_decimals;
const std::vector<std::string> kValueColumns = cluster_columns_then({confidence_column});

struct Comparison {
  std::size_t samples = 0;
  std::size_t mismatches = 0;       // samples whose cluster or any rounded value differs, or that
                                    // stand in only one of the two tables
  double largest_difference = 0.0;  // between the unrounded new values and the shipped ones
};

bool same_cell(const LabelledTable& table, std::size_t row, std::size_t column, double rounded) {
  return table.kind(row, column) == CellKind::Number && table.number(row, column) == rounded;
}

Comparison compare(const LabelledTable& fresh, const LabelledTable& shipped) {
  Comparison result;
  result.samples = shipped.rows();
  const auto shipped_rows = label_positions(shipped.row_labels());
  const std::size_t cluster = shipped.column_position(predicted_cluster_column);
  const std::size_t fresh_cluster = fresh.column_position(predicted_cluster_column);
  std::vector<std::size_t> shipped_columns, fresh_columns;
  for (const std::string& column : kValueColumns) {
    shipped_columns.push_back(shipped.column_position(column));
    fresh_columns.push_back(fresh.column_position(column));
  }
  std::size_t matched = 0;
  for (std::size_t r = 0; r < fresh.rows(); ++r) {
    auto found = shipped_rows.find(fresh.row_labels()[r]);
    if (found == shipped_rows.end()) {
      ++result.mismatches;
      continue;
    }
    ++matched;
    const std::size_t s = found->second;
    bool agrees = shipped.kind(s, cluster) == CellKind::Text &&
                  shipped.text(s, cluster) == fresh.text(r, fresh_cluster);
    for (std::size_t c = 0; c < kValueColumns.size(); ++c) {
      const double value = fresh.number(r, fresh_columns[c]);
      agrees =
          same_cell(shipped, s, shipped_columns[c], round_half_even(value, kShippedDecimals)) &&
          agrees;
      if (shipped.kind(s, shipped_columns[c]) == CellKind::Number) {
        result.largest_difference = std::max(
            result.largest_difference, std::fabs(value - shipped.number(s, shipped_columns[c])));
      }
    }
    if (!agrees) ++result.mismatches;
  }
  result.mismatches += shipped.rows() - matched;  // shipped samples the matrix does not hold
  return result;
}

std::string short_real(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1e", value);
  return text;
}

// The names of the reference cohorts that ship a matrix, in byte order.
std::vector<std::string> cohorts_with_matrices(const std::string& gsms) {
  std::vector<std::string> cohorts;
  // A root without the folder has no reference cohort, which the caller reports.
  if (is_missing(gsms)) return cohorts;
  for (const std::string& name : list_visible_entries(gsms)) {
    if (name.size() > 4 && name.ends_with(".tsv"))
      cohorts.push_back(name.substr(0, name.size() - 4));
  }
  std::sort(cohorts.begin(), cohorts.end());
  return cohorts;
}

void check_resources(const std::string& resources_path, std::ostream& out) {
  const std::string gsms = alteration_matrix_folder(resources_path) + "/";
  const std::string classifications = predictions_folder(resources_path) + "/";
  // A copied network is averaged twice; shipped tables made with the copy would even agree.
  const EnsembleIdentity ensemble = identify_networks(resources_path);
  const auto copies = repeated_networks(ensemble);
  if (!copies.empty()) throw Error(repeated_networks_text(resources_path, copies));
  std::size_t checked = 0, disagreeing = 0;
  for (const std::string& cohort : cohorts_with_matrices(gsms)) {
    const std::string predictions = reference_predictions_path(resources_path, cohort);
    if (!std::filesystem::is_regular_file(predictions)) continue;
    std::ostringstream progress;
    ClassificationRecord fresh;
    const LabelledTable table =
        classify_matrix(read_alteration_matrix(alteration_matrix_path(resources_path, cohort)),
                        resources_path, progress, fresh);
    // What the classifier would warn about in a reference matrix is worth knowing here too.
    for (const std::string& warning : fresh.warnings) out << "warning: " << warning << '\n';
    LabelledTable shipped = parse_tsv(read_file(predictions), {.source_name = predictions});
    const Comparison comparison = compare(table, shipped);
    out << cohort << ": " << comparison.samples << " samples, " << comparison.mismatches
        << (comparison.mismatches == 1 ? " mismatch" : " mismatches") << ", largest difference "
        << short_real(comparison.largest_difference) << '\n';
    ++checked;
    disagreeing += comparison.mismatches > 0;
  }
  if (checked == 0) {
    throw Error("no reference cohort in '" + gsms + "' has a predictions table in '" +
                classifications + "'");
  }
  const std::string networks =
      std::to_string(ensemble.files.size()) + " networks (ensemble sha256 " + ensemble.sha256 + ")";
  if (disagreeing > 0) {
    out << std::flush;
    throw Error(std::to_string(disagreeing) + " of " + std::to_string(checked) +
                " reference cohorts disagree with their predictions tables under " + networks);
  }
  out << checked << (checked == 1 ? " reference cohort agrees" : " reference cohorts agree")
      << " with " << networks << '\n';
}

}  // namespace
}  // namespace quorvi

namespace quorvi {
namespace {

std::string help_text() {
  const std::string root = "<resources_path>";
  const std::string matrix = alteration_matrix_path(root, "<cohort>");
  const std::string predictions = reference_predictions_path(root, "<cohort>");
  const std::size_t column = std::max(matrix.size(), predictions.size()) + 4;
  // The model folder in two lines, split before its last folder.
  const std::string models = model_folder(root);
  const std::size_t split = models.rfind('/', models.size() - 2) + 1;
  return "Checks that a resources root agrees with itself. Every reference cohort that ships both\n"
         "  " +
         matrix + std::string(column - matrix.size(), ' ') + "its alteration matrix\n  " +
         predictions + std::string(column - predictions.size(), ' ') +
         "its predictions table\nis classified anew with the networks under\n  " +
         models.substr(0, split) + "\n      " + models.substr(split) + R"(
and PredictedCluster, Confidence and C1 to C5 are compared with the shipped table at its four
decimals. One line per cohort: its samples, the samples that disagree, the largest difference.
Two files of the model folder with the same bytes (a copied network) are an error. Nothing is
written.

Arguments:
  resources_path  the resources root (only read)

Exit status:
  0  every reference cohort agrees
  1  a cohort disagrees, or any failure, described by one line on standard error
)";
}

void run(char* const* arguments, std::ostream& out) { check_resources(arguments[0], out); }

}  // namespace
}  // namespace quorvi

int main(int argc, char** argv) {
  const std::string help = quorvi::help_text();
  return quorvi::run_main(argc, argv,
                          {"check_resources", "<resources_path>", help, quorvi::run, 1});
}
