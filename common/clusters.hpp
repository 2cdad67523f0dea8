#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// The five genetic clusters as both programs name and draw them.

namespace quorvi {

inline constexpr std::size_t cluster_count = 5;

// Cluster number k (1 to 5, as the networks' outputs count) is labelled cluster_labels[k - 1];
// this is also the order of the probability columns and of the figure's traces.
inline constexpr std::array<const char*, cluster_count> cluster_labels = {"C1", "C2", "C3", "C4",
                                                                          "C5"};

// The colours of the viewer's cluster panel and of the figure's traces, in cluster order: the
// fifth, tenth, second, third and fourth entries of the plotting facility's default ten-colour
// qualitative palette, the colours the views have always used.
inline constexpr std::array<const char*, cluster_count> cluster_colours = {
    "#9467bd", "#17becf", "#ff7f0e", "#2ca02c", "#d62728"};

// The columns of a classification beside the probabilities: the most probable cluster's label and
// its probability.
inline constexpr const char* predicted_cluster_column = "PredictedCluster";
inline constexpr const char* confidence_column = "Confidence";

// Column labels that lead with one column per cluster, in cluster order, as a classification's
// probability columns do.
inline std::vector<std::string> cluster_columns_then(std::initializer_list<const char*> more) {
  std::vector<std::string> columns(cluster_labels.begin(), cluster_labels.end());
  columns.insert(columns.end(), more.begin(), more.end());
  return columns;
}

// The classification's probabilities and confidence are kept in a predictions table to this many
// decimals, halves to even: the generator rounds them so, and the resources check compares with
// the shipped tables at as many.
inline constexpr int predictions_decimals = 4;

// The colour of a cluster label; nullptr for any other text, which no view can colour.
constexpr const char* cluster_colour(std::string_view label) {
  for (std::size_t k = 0; k < cluster_count; ++k) {
    if (label == cluster_labels[k]) return cluster_colours[k];
  }
  return nullptr;
}

}  // namespace quorvi
