#pragma once

#include <string>
#include <vector>

// The rows that the generator appends to a cohort's alteration matrix (features by samples) to
// form its cohort_set: per sample, the cohort's set name, its cluster label and its confidence.
// overall_set is one cohort_set or two side by side; without these rows it is the joined matrix.

namespace quorvi {

inline constexpr const char* set_row_label = "set";
inline constexpr const char* cluster_row_label = "cluster";
inline constexpr const char* confidence_row_label = "confidence";

// In the order in which they are appended.
inline const std::vector<std::string> annotation_row_labels = {set_row_label, cluster_row_label,
                                                               confidence_row_label};

}  // namespace quorvi
