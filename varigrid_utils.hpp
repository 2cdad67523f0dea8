#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_io/json_io.hpp"
#include "table/labelled_table.hpp"

namespace quorvi {

// The heat-map data (varigrid_heatmap.cpp).

// The heat-map table before it becomes JSON, held compactly: a comparison of 100,000 samples has
// some 16 million feature cells, which as JSON nodes would take gigabytes.
struct HeatmapData {
  std::vector<std::string> samples;             // sample columns, without all_q
  std::vector<std::string> rows;                // "hmap_" + feature label, without the annotations
  std::vector<std::int64_t> states;             // sample-major: states[sample * rows.size() + row]
  std::vector<std::uint8_t> state_missing;      // parallel to states: 1 where the cell is "NA"
  std::vector<std::optional<double>> q_values;  // per row; missing where the q cell is empty
  std::vector<Cell> cluster;                    // per sample, as in the annotation rows
  std::vector<std::optional<double>> confidence;  // per sample, rounded to three decimals
  std::vector<Cell> set;                          // per sample
};

// The heat-map data object: recodes the feature rows of the joined matrix (see
// heatmap_gain_codes; other copy-number states have no value), attaches each feature's q-value
// from the resources' q-value table and the samples' cluster, confidence and set from the
// annotation rows (used by label). Every cell is checked here, so that writing it cannot fail on
// what it holds; stream_heatmap_json writes it.
HeatmapData format_varigrid_json(const LabelledTable& gsm, const LabelledTable& sample_clusters,
                                 const std::string& resources_path);

// The heat-map data object as text in the layout of dump_json: data (by sample, then by row label),
// samples, sets. It is written without building a JSON tree, handed to `write` in pieces of about
// a megabyte as it is formatted.
void stream_heatmap_json(const HeatmapData& heatmap,
                         const std::function<void(std::string_view)>& write);

// The viewer configuration (varigrid_config.cpp).

// The distinct cluster labels of the annotation row "cluster" in order of first appearance along
// the samples; a sample without a cluster contributes one missing value.
std::vector<std::optional<std::string>> cluster_order(const LabelledTable& sample_clusters);

// Every sample must carry a cluster label that has a colour; names the first that does not, with
// its cohort from the row "set".
void check_sample_clusters(const LabelledTable& sample_clusters);

// The viewer configuration: the resources' template with the Set and Confidence panels inserted,
// the cluster panel coloured in cluster order, legends on, the initial sort fixed and, given the
// second cohort's matrix, its samples highlighted.
Json format_varigrid_config(const std::string& resources_path,
                            const std::vector<std::optional<std::string>>& cluster_order,
                            const LabelledTable* second_gsm = nullptr);

}  // namespace quorvi
