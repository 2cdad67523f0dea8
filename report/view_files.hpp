#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json_io/json_io.hpp"
#include "table/labelled_table.hpp"

namespace quorvi::report {

// The comparison a report shows, as the generator was started for it.
struct Comparison {
  std::string cohort1;  // the arguments as given: they name the files
  std::string cohort2;  // or "noset2"
  bool two_cohorts() const;
  // The cohorts' names as the views show them: the first as given, the second without one
  // trailing "2", as in the figure's legend.
  std::vector<std::string> display_names() const;
  // The set value each cohort's samples carry in the heat-map data.
  std::vector<std::string> set_names() const;
};

// The heat-map data, held column by column: states[sample * features.size() + feature] is an
// index into state_values.
struct HeatMap {
  std::vector<std::string> samples;   // without the trailing "all_q" column
  std::vector<std::string> features;  // without the "hmap_" prefix
  std::vector<std::optional<double>> q_values;
  std::vector<std::string> state_values;  // the states as texts: "0", "4", "NA", ...
  std::vector<std::uint8_t> states;
  std::vector<std::string> clusters;               // "NA" when missing
  std::vector<std::optional<double>> confidences;  // three decimals
  std::vector<std::string> sets;
};

// The four view files of one comparison, read and checked against each other.
struct ViewFiles {
  Comparison comparison;
  std::string predictions_path;
  std::string predictions_text;  // the table as written, for the download
  LabelledTable predictions;
  HeatMap heatmap;
  std::string config_path;
  Json config;
  std::string figure_text;  // decoded once: the figure's own JSON text
  Json figure;
  // Per sample of the heat map: 0 for the first cohort, 1 for the second.
  std::vector<std::uint8_t> cohort_of_sample;
};

// Reads the heat-map data from its text; source names the file in messages.
HeatMap parse_heatmap(std::string_view text, const std::string& source);

// Reads the four files from their places under the user-data root and checks that they belong to
// the named comparison and to one another.
ViewFiles read_view_files(const std::string& user_data_path, const Comparison& comparison);

}  // namespace quorvi::report
