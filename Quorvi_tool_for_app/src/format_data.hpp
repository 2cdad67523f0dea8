#pragma once

#include <string>
#include <vector>

#include "table/labelled_table.hpp"

namespace quorvi {

// The 21 reduced features in the networks' input order.
const std::vector<std::string>& reduced_feature_names();

// The labels that every alteration matrix must hold, in order of first use by the reduced features.
const std::vector<std::string>& required_labels();

// Condenses an alteration matrix, features by samples (recognised by a row labelled MYD88) or
// samples by features, into the reduced feature table: one row per sample in input order, the 21
// reduced features as columns, whole-number cells. Every cell of the input must be a finite number
// within the range of a signed 64-bit integer; a missing label is an error naming what is missing.
LabelledTable construct_reduced_winning_version(const LabelledTable& data);

}  // namespace quorvi
