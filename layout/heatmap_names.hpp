#pragma once

#include <array>
#include <string_view>

#include "layout/annotation_rows.hpp"

// The fixed names of the heat-map data file, which the generator writes and the report reads:
// {"data": {sample: {"hmap_" + feature: state, ..., "cluster", "confidence", "set"}, ...,
//           "all_q": {"hmap_" + feature: q-value, ..., the annotations: "NA"}},
//  "samples": [the columns of data in their order], "sets": [the rows of a column in their order]}

namespace quorvi {

// Marks a row of data as a feature of the alteration matrix rather than an annotation.
inline constexpr std::string_view heatmap_feature_prefix = "hmap_";
// The last column of data, holding each feature's q-value.
inline constexpr std::string_view heatmap_q_column = "all_q";

inline constexpr std::string_view heatmap_data_member = "data";
inline constexpr std::string_view heatmap_samples_member = "samples";
inline constexpr std::string_view heatmap_sets_member = "sets";
// The file's members, in their order.
inline constexpr std::array<std::string_view, 3> heatmap_members = {
    heatmap_data_member, heatmap_samples_member, heatmap_sets_member};

// The annotation rows that close every column of data, in their order (not the order in which the
// generator appends them to a cohort's matrix).
inline constexpr std::array<std::string_view, 3> heatmap_annotation_rows = {
    cluster_row_label, confidence_row_label, set_row_label};

}  // namespace quorvi
