#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "report/cohort_differences.hpp"
#include "report/provenance_reader.hpp"
#include "report/view_files.hpp"

namespace quorvi::report {

// Above this many samples the heat map shows every k-th one, so that a browser stays responsive.
inline constexpr std::size_t max_heatmap_columns = 20000;

// Positions of the heat map's samples in the order of the viewer configuration's initial sort:
// each key names a panel, whose annotation row sorts ascending (order 1) or descending (-1); texts
// by code point, numbers numerically, missing values last either way; ties keep their order.
std::vector<std::size_t> initial_sort_order(const ViewFiles& views);

// Samples per cohort and cluster, and their mean confidence, from the predictions table.
struct ClusterSummary {
  std::vector<std::string> cohorts;
  // counts[cohort][cluster] and the mean confidence of those samples (0 when there are none).
  std::vector<std::vector<std::size_t>> counts;
  std::vector<std::vector<double>> mean_confidence;
};
ClusterSummary summarise(const ViewFiles& views);

// The whole page: plotly.js, our script and styles and the data, all inlined, with what is known
// of each cohort's classification and the section on the differences between the cohorts, whose
// tables lie at `tables`.
std::string render_report(const ViewFiles& views, const std::vector<CohortOrigin>& origins,
                          std::string_view plotly_script, const CohortDifferences& differences,
                          const DifferenceTablePaths& tables);

// Our own scripts and styles of the page, built into the program. The sortable tables' script
// comes first: the page's script and the differences' script both build their tables with it.
extern const char* const sortable_table_script;
extern const char* const page_script;
extern const char* const differences_script;
extern const char* const page_style;

}  // namespace quorvi::report
