#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json_io/json_io.hpp"
#include "report/view_files.hpp"
#include "stats/chi_squared.hpp"
#include "stats/fisher_exact.hpp"
#include "stats/wilson_interval.hpp"
#include "table/labelled_table.hpp"

// The tested differences between the two cohorts of a comparison: the clusters' shares, and each
// feature's alterations, with Fisher's exact tests and Benjamini-Hochberg q-values. Index 0 is the
// first cohort of the command line, 1 the second.

namespace quorvi::report {

struct ClusterDifference {
  std::string cluster;
  std::array<std::int64_t, 2> count{};
  std::array<std::int64_t, 2> total{};
  // The share count / total and its 95% Wilson interval, where the cohort has clustered samples.
  std::array<std::optional<double>, 2> share;
  std::array<stats::Interval, 2> interval{};
  // This cluster against the other four; a cluster absent from both cohorts is not tested.
  bool tested = false;
  double p_value = 1.0;
  double q_value = 1.0;
};

struct FeatureDifference {
  std::string feature;
  std::array<std::int64_t, 2> altered{};
  std::array<std::int64_t, 2> total{};  // the samples with a value ("NA" is none)
  std::string untested_because;         // empty for a tested feature
  stats::OddsRatio odds_ratio;          // of alteration, the first cohort over the second
  double p_value = 1.0;
  double q_value = 1.0;
};

struct CohortDifferences {
  std::vector<std::string> cohorts;  // as the page names them
  // Why the cohorts cannot be compared; empty when they can, and then nothing else is filled.
  std::string nothing_to_compare;
  std::vector<ClusterDifference> clusters;  // C1 to C5
  // The 2 x k table of the clusters present in either cohort; none when fewer than two are.
  std::optional<stats::ChiSquared> chi_squared;
  std::vector<FeatureDifference> features;  // in the heat map's order
};

// The data types that the classifier found unprofiled in a cohort ("missing_data_types" of its
// provenance record). An absent record or member means none; a record that cannot be read, or a
// member that is not a list of texts, is an error that names the file.
std::vector<std::string> read_missing_data_types(const std::string& provenance_file);
// Both cohorts' missing data types, from their provenance records under the user-data root.
std::array<std::vector<std::string>, 2> missing_data_types_of(const Comparison& comparison,
                                                              const std::string& user_data_path);

// The comparison's differences from its view files: cluster counts from the predictions table,
// feature counts from the heat-map data (a state other than 0 and "NA" is an alteration).
CohortDifferences compare_cohorts(const ViewFiles& views,
                                  const std::array<std::vector<std::string>, 2>& missing_types);

// The two tables as they are written: cells of reals in the shortest round-trip form, counts as
// integers, an infinite bound as "inf", an untested p or q empty.
LabelledTable clusters_table(const CohortDifferences& differences);
LabelledTable features_table(const CohortDifferences& differences);

// The tables' paths beside the page: its path without ".html", then "_clusters.tsv" and
// "_features.tsv".
struct DifferenceTablePaths {
  std::string clusters;
  std::string features;
};
DifferenceTablePaths difference_table_paths(const std::string& output_html);

// Writes both tables, each atomically. Where there is nothing to compare, none is written, and
// tables left beside the page by an earlier run, which would no longer belong to it, are removed.
void write_difference_tables(const CohortDifferences& differences,
                             const DifferenceTablePaths& paths);

// The features that the forest plot shows: those with q below 0.1, or, when fewer than 20 pass,
// the 20 with the smallest p-values; in order of p.
std::vector<std::size_t> forest_features(const CohortDifferences& differences);

// The page's section "Differences between the cohorts", and the data its script draws from.
std::string differences_section_html(const CohortDifferences& differences,
                                     const DifferenceTablePaths& paths);
Json differences_page_data(const CohortDifferences& differences);

}  // namespace quorvi::report
