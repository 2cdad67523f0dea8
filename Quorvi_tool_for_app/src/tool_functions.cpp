#include "tool_functions.hpp"

#include "common/clusters.hpp"
#include "common/error.hpp"
#include "common/files.hpp"
#include "common/sha256.hpp"
#include "layout/roots.hpp"
#include "table/tsv.hpp"

namespace quorvi {
namespace {

void label_clusters(LabelledTable& table) {
  const std::size_t column = table.column_position("PredictedCluster");
  for (std::size_t r = 0; r < table.rows(); ++r) {
    double cluster = table.number(r, column);
    if (cluster < 1 || cluster > 5 || cluster != static_cast<int>(cluster)) {
      throw Error("sample '" + excerpt(table.row_labels()[r]) + "' has no cluster from 1 to 5");
    }
    table.set_text(r, column, cluster_labels[static_cast<int>(cluster) - 1]);
  }
}

}  // namespace

std::string cohort_name_of(const std::string& display_text) {
  return display_text.substr(0, display_text.find(' '));
}

std::string checked_cohort_name(const std::string& display_text) {
  std::string name = cohort_name_of(display_text);
  if (name.find('/') != std::string::npos) {
    throw Error("the cohort name '" + excerpt(name) +
                "' contains '/'; it must be a single file name");
  }
  return name;
}

std::string classified_samples_path(const std::string& output_folder,
                                    const std::string& cohort_name) {
  std::string path = output_folder;
  if (!path.empty() && path.back() != '/') path.push_back('/');
  return path + classified_samples_file_name(cohort_name);
}

ClassifiedCohort classify_matrix(const LabelledTable& matrix, const std::string& resources_path,
                                 std::ostream& out) {
  LabelledTable reduced = construct_reduced_winning_version(matrix);
  ClassifiedCohort cohort;
  cohort.states = check_alteration_states(matrix);
  for (const std::string& line : state_warnings(cohort.states, matrix.source())) {
    out << line << '\n';
  }
  Classification classification = classify_with_ensemble(reduced, resources_path, out);
  cohort.table = std::move(classification.table);
  cohort.ensemble = std::move(classification.ensemble);
  cohort.table.set_index_name("sample");
  label_clusters(cohort.table);
  return cohort;
}

ClassifiedCohort classify_cohort(const std::string& gsm_file, const std::string& output_path,
                                 const std::string& cohort, const std::string& resources_path,
                                 std::ostream& out) {
  const std::string path = classified_samples_path(output_path, checked_cohort_name(cohort));
  out << "Predictions will be written to:\n\n " << path << '\n' << std::flush;
  const std::string content = read_file(gsm_file);
  ClassifiedCohort classified =
      classify_matrix(parse_alteration_matrix(content, gsm_file), resources_path, out);
  classified.table_path = path;
  classified.matrix_sha256 = sha256_hex(content);
  classified.matrix_size = content.size();
  write_tsv(path, classified.table);
  return classified;
}

LabelledTable classify_samples(const std::string& gsm_file, const std::string& output_path,
                               const std::string& cohort, const std::string& resources_path,
                               std::ostream& out) {
  return classify_cohort(gsm_file, output_path, cohort, resources_path, out).table;
}

}  // namespace quorvi
