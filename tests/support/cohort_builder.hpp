#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "table/labelled_table.hpp"

// Synthetic cohorts for the generator's tests and benchmark: alteration matrices drawn from five
// invented cluster signatures, their classifications, and the files of a user-data and a
// resources root laid out as the hosting application keeps them.
namespace quorvi::cohort_builder {

// Features beyond those that the reduction requires: a gene and a focal gain that no reduced
// feature uses.
const std::vector<std::string>& extra_labels();

struct CohortSpec {
  std::string name;
  std::size_t samples = 10;
  std::uint64_t seed = 1;
  // Sample identifiers; empty means name + "-" + the sample's number.
  std::vector<std::string> identifiers;
  // The set value of a reference cohort's predictions table; empty means the name.
  std::string reference_set;
};

std::vector<std::string> identifiers_of(const CohortSpec& cohort);

// Features by samples: every required and extra label, in a fixed order; sample i belongs to
// cluster (i mod 5) + 1 and carries its cluster's signature more often than the others'.
LabelledTable make_matrix(const CohortSpec& cohort);

// The classified-samples table of the cohort (C1 to C5, Confidence, PredictedCluster).
LabelledTable make_classification(const CohortSpec& cohort);

struct RunTree {
  std::string user_data;
  std::string resources;
  std::string dataset_log;
};

// Creates the folders of both roots under root, a dataset log with no uploaded cohort, the viewer
// template (three panels) and the q-value table of the given features.
RunTree make_run_tree(const std::string& root, const std::vector<std::string>& features);

// An uploaded cohort: matrix and classified-samples table under the user-data root, and its name
// in the dataset log.
void add_uploaded_cohort(const RunTree& tree, const CohortSpec& cohort);

// A reference cohort: matrix and predictions table (with U1, U2 and set) under the resources root.
void add_reference_cohort(const RunTree& tree, const CohortSpec& cohort);

// Every label of make_matrix, in its order.
std::vector<std::string> matrix_features();

}  // namespace quorvi::cohort_builder
