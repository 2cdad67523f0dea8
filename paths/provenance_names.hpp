#pragma once

#include <array>
#include <string>
#include <string_view>

// The provenance record that the classifier writes beside each classified-samples table, and the
// generator and the report read: where it lies and the names of the members that they read.
// {"program", "version", "run_time_utc", "cohort", "table", "samples",
//  "input_matrix": {"path", "size", "sha256"},
//  "networks": {"count", "ensemble_sha256", "files": [{"name", "sha256"}, ...]},
//  "demo_networks": whether the resources root carries the demo marker,
//  "missing_data_types": the data types whose every label is 0 in every sample,
//  "warnings": every warning of the run, as printed after "warning: ",
//  "cell_states": {...}}

namespace quorvi {

// "{cohort}_classified_samples.provenance.json" beside "{cohort}_classified_samples.tsv".
inline std::string provenance_path(const std::string& table_path) {
  constexpr std::string_view table_ending = ".tsv";
  const bool ends_as_table = table_path.ends_with(table_ending);
  return table_path.substr(0, table_path.size() - (ends_as_table ? table_ending.size() : 0)) +
         ".provenance.json";
}

inline constexpr std::string_view provenance_version_member = "version";
inline constexpr std::string_view provenance_time_member = "run_time_utc";
inline constexpr std::string_view provenance_matrix_member = "input_matrix";
inline constexpr std::string_view provenance_sha256_member = "sha256";
inline constexpr std::string_view provenance_networks_member = "networks";
inline constexpr std::string_view provenance_network_count_member = "count";
inline constexpr std::string_view provenance_ensemble_member = "ensemble_sha256";
inline constexpr std::string_view provenance_demo_member = "demo_networks";
inline constexpr std::string_view provenance_missing_types_member = "missing_data_types";
inline constexpr std::string_view provenance_warnings_member = "warnings";

// The data types of an alteration matrix, as "missing_data_types" names them. Copy-number events
// are labelled X, the arm or band, then .AMP or .DEL; structural variants SV. and the gene; every
// other feature is a mutation.
inline constexpr std::string_view copy_number_data_type = "copy number";
inline constexpr std::string_view structural_variant_data_type = "structural variant";
inline constexpr std::string_view mutation_data_type = "mutation";

inline bool is_copy_number_label(std::string_view label) {
  return label.starts_with('X') && (label.ends_with(".AMP") || label.ends_with(".DEL"));
}
inline bool is_structural_variant_label(std::string_view label) { return label.starts_with("SV."); }
inline std::string_view data_type_of_label(std::string_view label) {
  if (is_copy_number_label(label)) return copy_number_data_type;
  if (is_structural_variant_label(label)) return structural_variant_data_type;
  return mutation_data_type;
}

}  // namespace quorvi
