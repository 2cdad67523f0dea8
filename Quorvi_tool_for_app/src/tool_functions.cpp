#include "tool_functions.hpp"

#include "classify_generic.hpp"
#include "common/clusters.hpp"
#include "common/error.hpp"
#include "format_data.hpp"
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

LabelledTable classify_samples(const std::string& gsm_file, const std::string& output_path,
                               const std::string& cohort, const std::string& resources_path,
                               std::ostream& out) {
  const std::string path = classified_samples_path(output_path, checked_cohort_name(cohort));
  out << "Predictions will be written to:\n\n " << path << '\n' << std::flush;
  LabelledTable matrix = read_tsv(gsm_file);
  LabelledTable reduced = construct_reduced_winning_version(matrix);
  LabelledTable result = classify_samples_winning_model(reduced, resources_path, out);
  result.set_index_name("sample");
  label_clusters(result);
  write_tsv(path, result);
  return result;
}

}  // namespace quorvi
