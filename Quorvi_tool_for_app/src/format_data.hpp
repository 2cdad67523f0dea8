#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "table/labelled_table.hpp"

namespace quorvi {

// The 21 reduced features in the networks' input order.
const std::vector<std::string>& reduced_feature_names();

// The labels that every alteration matrix must hold, in order of first use by the reduced features.
const std::vector<std::string>& required_labels();

// The label whose row marks a matrix as features by samples; without such a row the reduction takes
// the matrix as samples by features.
inline constexpr const char* orientation_label = "MYD88";
inline bool features_are_rows(const LabelledTable& matrix) {
  return matrix.find_row(orientation_label).has_value();
}

// Reads an alteration matrix from tab-separated text, as both programs do. A sample identifier or
// a feature label that stands twice (the orientation is that of the reduction) is refused, naming
// it and both its places in the file (line, and column as the field number).
LabelledTable parse_alteration_matrix(std::string_view text, const std::string& source_name);
LabelledTable read_alteration_matrix(const std::string& path);

// Condenses an alteration matrix, features by samples (recognised by a row labelled MYD88) or
// samples by features, into the reduced feature table: one row per sample in input order, the 21
// reduced features as columns, whole-number cells. Every cell of the input must be a finite number
// within the range of a signed 64-bit integer; missing labels are an error that names them all,
// grouped by the reduced feature that needs them.
LabelledTable construct_reduced_winning_version(const LabelledTable& data);

// Cells that the reduction counts although an alteration matrix should not hold them: how many,
// and where the first stands in the table's storage order ("row 'TP53', column 'S1' (0.37)").
struct OddCells {
  std::size_t count = 0;
  std::string first;
};

// A data type (paths/provenance_names.hpp) that no sample shows: every one of its required labels
// is 0 in every sample, as in a cohort that was never profiled for it.
struct MissingDataType {
  std::string_view name;
  std::size_t reduced_features = 0;  // how many of the 21 read labels of this type
};

// What the reduction made of the cells under the required labels. It truncates toward zero and
// sums without a cap, as it must, so states outside the alteration states still give a result;
// the caller warns about them.
struct StateCheck {
  std::size_t samples = 0;
  std::size_t cells = 0;            // cells under the required labels
  std::size_t non_zero_cells = 0;   // of those, cells that are not 0 as read (0.37 is not)
  std::size_t non_zero_states = 0;  // of those, cells that are not 0 once truncated (0.37 is)
  OddCells not_whole;               // not whole numbers (0.37 counts as 0)
  OddCells copy_number_outside;     // copy-number states, after truncation, outside 0 to 2
  OddCells other_outside;           // other states, after truncation, outside 0 to 1
  // Samples whose every state is 0: the networks see an empty profile. Their number and the
  // first few identifiers, in input order.
  std::size_t samples_without_states = 0;
  std::vector<std::string> first_samples_without_states;
  std::vector<MissingDataType> missing_data_types;  // copy number, then structural variant
  bool samples_by_features = false;                 // no row is labelled MYD88

  // Allele fractions or probabilities in place of states: the result is nearly meaningless. Zeros
  // are not counted, or a sparse matrix of fractions would pass for one of states.
  bool mostly_fractions() const { return not_whole.count * 2 > non_zero_cells; }
  // Samples, and not one state that is not 0: the networks would see only empty profiles.
  bool nothing_to_classify() const { return samples > 0 && non_zero_states == 0; }
};

// Checks a matrix that the reduction has accepted (every cell a finite number); labels that it
// lacks are skipped.
StateCheck check_alteration_states(const LabelledTable& data);

// Refuses a matrix with nothing to classify, naming the source; any other check passes.
void refuse_nothing_to_classify(const StateCheck& check, const std::string& source);

// The warnings about a checked matrix, each the text that follows "warning: " and begins with the
// matrix's source: no samples, one per kind of odd cell, a plain sentence when most cells that are
// not 0 are fractions, the samples without any state, and each data type that no sample shows.
std::vector<std::string> state_warnings(const StateCheck& check, const std::string& source);

}  // namespace quorvi
