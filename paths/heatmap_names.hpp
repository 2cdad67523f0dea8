#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "paths/annotation_rows.hpp"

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

// A feature cell holds its alteration state, recoded for gains and losses (a feature whose label
// holds ".AMP" or ".DEL") so that the viewer colours them apart from point mutations: the matrix's
// state 0, 1 or 2 indexes these codes, and any other state of such a feature has no value.
inline constexpr std::array<std::int64_t, 3> heatmap_gain_codes = {0, 4, 5};
inline constexpr std::array<std::int64_t, 3> heatmap_loss_codes = {0, 6, 7};
// A cell without a value: a gain or loss in another state, a missing q-value or confidence.
inline constexpr std::string_view heatmap_no_value = "NA";

// The states that the heat-map data usually holds, in code order, and what each means.
struct HeatmapState {
  std::int64_t code;
  std::string_view meaning;
};
inline constexpr std::array<HeatmapState, 7> heatmap_states = {{
    {0, "not altered"},
    {1, "altered"},
    {2, "altered, state 2"},
    {heatmap_gain_codes[1], "gain, state 1"},
    {heatmap_gain_codes[2], "gain, state 2"},
    {heatmap_loss_codes[1], "loss, state 1"},
    {heatmap_loss_codes[2], "loss, state 2"},
}};

// The annotation rows that close every column of data, in their order (not the order in which the
// generator appends them to a cohort's matrix).
inline constexpr std::array<std::string_view, 3> heatmap_annotation_rows = {
    cluster_row_label, confidence_row_label, set_row_label};

}  // namespace quorvi
