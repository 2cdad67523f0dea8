#pragma once

#include <optional>
#include <string>
#include <vector>

#include "paths/annotation_rows.hpp"
#include "paths/cohort_names.hpp"
#include "paths/roots.hpp"
#include "table/labelled_table.hpp"

namespace quorvi {

// One cohort as loaded: its classification and its alteration matrix (features by samples).
struct CohortTables {
  std::string name;                 // after the trailing-2 rule: the set value and the file stem
  std::string classification_path;  // for messages
  LabelledTable classification;
  LabelledTable matrix;
  // Doubts about the cohort that do not stop the run, each a line for standard output after
  // "warning: ".
  std::vector<std::string> warnings;
};

// Everything a run builds its views from.
struct RunTables {
  LabelledTable overall_set;          // the cohort_sets side by side
  LabelledTable classification;       // the run's classification table
  std::vector<std::string> samples1;  // first cohort's classified samples, as loaded
  std::vector<std::string> samples2;  // second cohort's, suffixed; empty in a one-cohort run
  std::optional<LabelledTable> second_matrix;  // suffixed, only in a two-cohort run
};

// Cohort names become file-name components, so one holding "/" is refused.
void check_cohort_argument(const std::string& cohort);

// Loads a cohort: an uploaded one (named under "uploaded" in the dataset log) from the user-data
// root, any other from the resources root. Refused before anything is loaded: an argument that
// the trailing-2 rule shortens although it is itself recorded as uploaded or shipped as a
// reference cohort. Refused once read: a matrix stored samples by features, and an uploaded
// cohort whose matrix is not the one that its provenance record says it was classified from.
// Doubts go to `warnings`.
CohortTables get_info(const std::string& cohort, const std::string& user_data_path,
                      const std::string& resources_path, const std::string& dataset_log_path);

// The matrix with the rows set (the name), cluster and confidence (from the classification, by
// sample identifier; missing for an unclassified sample) appended or overwritten in place.
LabelledTable make_cohort_set(const LabelledTable& matrix, const LabelledTable& classification,
                              const std::string& set_name);

// Appends the second-cohort suffix to the classification's rows and both tables' columns.
void add_second_cohort_suffix(CohortTables& cohort);

// Joins the cohorts: overall_set (each cohort's cohort_set, as make_cohort_set makes it from its
// matrix and classification, under its name) side by side and, with two, the classification tables
// stacked over the columns a comparison needs. Two matrices must hold the same feature rows.
RunTables assemble_run(CohortTables first, std::optional<CohortTables> second);

// The predictions table: the classification with U1 and U2, sorted stably by set, cluster and
// confidence and rounded to four decimals, halves to even.
LabelledTable predictions_table(const LabelledTable& classification);

// Labels for a message, each quoted, in the order given: past 60 only their number is added, so
// that a matrix of another panel still gives one readable line.
std::string quoted_labels(const std::vector<std::string>& labels);

// overall_set without, and with only, its annotation rows (cluster, set, confidence).
LabelledTable joined_matrix(const LabelledTable& overall_set);
LabelledTable annotation_rows(const LabelledTable& overall_set);

}  // namespace quorvi
