/*
 * Turns the view files of two cohorts into tested differences and presents them as two TSV tables,
 * an HTML section and JSON for the page's script. compare_cohorts makes the tests, and the tables,
 * the section and the page data read its CohortDifferences result, so they share the same p and q.
 * A non-empty nothing_to_compare means that no test was made; the table writer, the section and
 * the page data check it before they read anything else. For single rows, the tested flag of a
 * cluster and an empty untested_because of a feature tell whether p and q mean anything.
 */
#include "report/cohort_differences.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/clusters.hpp"
#include "common/error.hpp"
#include "common/files.hpp"
#include "common/number_format.hpp"
#include "common/where.hpp"
#include "paths/heatmap_names.hpp"
#include "paths/provenance_names.hpp"
#include "paths/roots.hpp"
#include "report/html_text.hpp"
#include "report/report_page.hpp"
#include "stats/benjamini_hochberg.hpp"
#include "table/tsv.hpp"

namespace quorvi::report {

namespace {

// The forest plot shows the features below this q-value, or at least this many features.
constexpr double forest_q_threshold = 0.1;
constexpr std::size_t forest_least_features = 20;

// With " and " as the last separator, three parts read "a, b and c", two read "a and b", and a
// single part stands alone. An empty list gives an empty text.
std::string joined(const std::vector<std::string>& parts, const std::string& last_separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += i + 1 == parts.size() ? last_separator : ", ";
    text += parts[i];
  }
  return text;
}

// Returns the sentence for the page, or an empty text when the tests can go ahead. The order of
// the checks counts: the second name and the second set are read only once two_cohorts() has held.
std::string nothing_to_compare(const ViewFiles& views) {
  const Comparison& comparison = views.comparison;
  const std::vector<std::string> names = comparison.display_names();
  if (!comparison.two_cohorts()) {
    return "This page shows one cohort, " + names[0] +
           ", so there is nothing to compare: the tests of differences need a second cohort.";
  }
  // The set names are compared, not the names as given, because two different given names can lead
  // to the same set. The message therefore quotes both given names.
  const std::vector<std::string> sets = comparison.set_names();
  if (sets[0] == sets[1]) {
    return "Both sides of this comparison are the cohort " + sets[0] + " (given as " +
           comparison.cohort1 + " and " + comparison.cohort2 + "), so there is nothing to compare.";
  }
  // cohort_of_sample holds 0 or 1 per sample, so a cohort whose index never occurs there is empty,
  // and its tests would have nothing to count.
  for (std::size_t c = 0; c < 2; ++c) {
    if (std::find(views.cohort_of_sample.begin(), views.cohort_of_sample.end(), c) ==
        views.cohort_of_sample.end()) {
      return "The cohort " + names[c] + " has no samples, so there is nothing to compare.";
    }
  }
  return "";
}

// Works in two passes. The first fills counts, shares and p-values; the second hands out q-values,
// which can be computed only when the p-values of the whole family are known.
std::vector<ClusterDifference> compare_clusters(const ViewFiles& views) {
  const ClusterSummary summary = summarise(views);
  // The denominators are the sums of the cluster counts, so a cohort's shares add up to 1 over the
  // clusters. A sample that the summary counts in no cluster is in no denominator either.
  std::array<std::int64_t, 2> totals{};
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t count : summary.counts[c]) totals[c] += static_cast<std::int64_t>(count);
  }
  std::vector<ClusterDifference> clusters(cluster_count);
  std::vector<double> p_values;
  for (std::size_t k = 0; k < cluster_count; ++k) {
    ClusterDifference& row = clusters[k];
    row.cluster = cluster_labels[k];
    row.total = totals;
    for (std::size_t c = 0; c < 2; ++c) {
      row.count[c] = static_cast<std::int64_t>(summary.counts[c][k]);
      // A cohort without clustered samples keeps an empty share. Dividing would give 0 / 0, and
      // the later code takes the empty share as the sign that the interval means nothing as well.
      if (totals[c] == 0) continue;
      row.share[c] = static_cast<double>(row.count[c]) / static_cast<double>(totals[c]);
      row.interval[c] = stats::wilson_interval(row.count[c], totals[c]);
    }
    // A cluster that neither cohort has gives a table with an empty column, which carries no
    // evidence. Such a row keeps the default p and q of 1.0 and stays out of p_values, so it does
    // not add to the number of tests corrected for.
    row.tested = row.count[0] + row.count[1] > 0 && totals[0] > 0 && totals[1] > 0;
    if (!row.tested) continue;
    // The table sets this cluster against the rest of each cohort. With 12 of 40 samples in the
    // first cohort and 5 of 50 in the second, it is 12, 28, 5, 45.
    row.p_value = stats::fisher_exact_p(
        {row.count[0], totals[0] - row.count[0], row.count[1], totals[1] - row.count[1]});
    p_values.push_back(row.p_value);
  }
  const std::vector<double> q_values = stats::benjamini_hochberg(p_values);
  // q_values has entries for the tested rows alone, in cluster order, so next moves on only at a
  // tested row. If the third of five clusters is untested, the fourth takes q_values[2]. Both
  // loops must therefore use the same condition and the same order.
  std::size_t next = 0;
  for (ClusterDifference& row : clusters) {
    if (row.tested) row.q_value = q_values[next++];
  }
  return clusters;
}

// Uses the counts and tested flags that compare_clusters has set. Untested clusters are left out
// because a column of zeros has an expected count of zero, by which the statistic would have to
// divide.
std::optional<stats::ChiSquared> chi_squared_of(const std::vector<ClusterDifference>& clusters) {
  std::vector<std::vector<std::int64_t>> table(2);
  for (const ClusterDifference& row : clusters) {
    if (!row.tested) continue;
    table[0].push_back(row.count[0]);
    table[1].push_back(row.count[1]);
  }
  // With a single column left there are (2 - 1) * (1 - 1) = 0 degrees of freedom, so no test
  // exists.
  if (table[0].size() < 2) return std::nullopt;
  return stats::pearson_chi_squared(table);
}

// Gives the first reason that applies, or an empty text for a feature to be tested. The row's
// feature, altered and total must be filled before the call. A missing data type is checked first,
// since it explains the counts: without it, zeros recorded for an unprofiled cohort would pass for
// samples free of alterations.
std::string untested_because(const FeatureDifference& row, const std::vector<std::string>& names,
                             const std::array<std::vector<std::string>, 2>& missing_types) {
  const std::string type(data_type_of_label(row.feature));
  std::vector<std::string> unprofiled;
  for (std::size_t c = 0; c < 2; ++c) {
    const auto& types = missing_types[c];
    if (std::find(types.begin(), types.end(), type) != types.end()) unprofiled.push_back(names[c]);
  }
  if (!unprofiled.empty()) return "no " + type + " data in " + joined(unprofiled, " and ");
  for (std::size_t c = 0; c < 2; ++c) {
    if (row.total[c] == 0) return "no value in " + names[c];
  }
  // Both totals are above zero from here on. If the cohorts together have no altered or no
  // unaltered sample, one column of the table is empty, whatever the cohort sizes. For instance, 3
  // of 3 and 4 of 4 altered gives 7 = 3 + 4, altered in every sample.
  const std::int64_t altered = row.altered[0] + row.altered[1];
  if (altered == 0) return "altered in no sample";
  if (altered == row.total[0] + row.total[1]) return "altered in every sample";
  return "";
}

// Counts the states of each feature per cohort in one pass over the heat map, then tests feature
// by feature, and last corrects over the features tested. State codes index state_values, so each
// distinct state is classified once and the counting loop needs just a look-up per cell.
std::vector<FeatureDifference> compare_features(
    const ViewFiles& views, const std::array<std::vector<std::string>, 2>& missing_types) {
  const HeatMap& heatmap = views.heatmap;
  const std::size_t width = heatmap.features.size();
  // Per state code: 0 not altered, 1 altered, 2 no value.
  std::vector<std::uint8_t> kind(heatmap.state_values.size());
  for (std::size_t s = 0; s < kind.size(); ++s) {
    const std::string& state = heatmap.state_values[s];
    // Whatever is neither the "not altered" code nor the "no value" text counts as altered,
    // including state codes that this function has never heard of.
    const bool not_altered = state == std::to_string(heatmap_states[0].code);
    kind[s] = state == heatmap_no_value ? 2 : not_altered ? 0 : 1;
  }
  // counts[cohort][feature * 3 + kind]
  std::array<std::vector<std::int64_t>, 2> counts;
  counts[0].assign(width * 3, 0);
  counts[1].assign(width * 3, 0);
  for (std::size_t sample = 0; sample < heatmap.samples.size(); ++sample) {
    // cohort_of_sample must run parallel to heatmap.samples and hold 0 or 1, since its value picks
    // the count array directly.
    std::vector<std::int64_t>& row = counts[views.cohort_of_sample[sample]];
    // The states lie sample after sample, width codes each. With 3 features, the states of sample
    // 2 start at offset 6.
    const std::uint8_t* states = heatmap.states.data() + sample * width;
    // Each feature owns three neighbouring counters. An altered cell (kind 1) of feature 4 raises
    // counter 4 * 3 + 1 = 13.
    for (std::size_t f = 0; f < width; ++f) ++row[f * 3 + kind[states[f]]];
  }
  const std::vector<std::string> names = views.comparison.display_names();
  std::vector<FeatureDifference> features(width);
  std::vector<double> p_values;
  for (std::size_t f = 0; f < width; ++f) {
    FeatureDifference& row = features[f];
    row.feature = heatmap.features[f];
    for (std::size_t c = 0; c < 2; ++c) {
      row.altered[c] = counts[c][f * 3 + 1];
      // Cells of kind 2 are left out of the total, so a sample without a value for this feature
      // counts neither as altered nor as unaltered.
      row.total[c] = counts[c][f * 3] + counts[c][f * 3 + 1];
    }
    row.untested_because = untested_because(row, names, missing_types);
    // Skipped features keep their counts, but p and q stay at 1.0 and the odds ratio at its
    // default. Readers have to look at untested_because before they use those fields.
    if (!row.untested_because.empty()) continue;
    // The first cohort fills the first row, which makes the odds ratio the first cohort's over the
    // second's. With 8 of 20 against 3 of 30 altered, the table is 8, 12, 3, 27 and the ratio is
    // above 1.
    const stats::TwoByTwo table{row.altered[0], row.total[0] - row.altered[0], row.altered[1],
                                row.total[1] - row.altered[1]};
    row.p_value = stats::fisher_exact_p(table);
    row.odds_ratio = stats::conditional_odds_ratio(table);
    p_values.push_back(row.p_value);
  }
  // The family of tests is the tested features alone; the clusters were corrected separately. The
  // values are handed back in feature order, by the same condition that filled p_values.
  const std::vector<double> q_values = stats::benjamini_hochberg(p_values);
  std::size_t next = 0;
  for (FeatureDifference& row : features) {
    if (row.untested_because.empty()) row.q_value = q_values[next++];
  }
  return features;
}

// Counts are stored as texts so that they come out as plain integers and do not pass through the
// formatting of reals.
void set_count(LabelledTable& table, std::size_t row, std::size_t column, std::int64_t count) {
  table.set_text(row, column, std::to_string(count));
}

// Without a value the cell is left untouched, which is how an untested p or q comes out empty.
void set_optional(LabelledTable& table, std::size_t row, std::size_t column, bool present,
                  double value) {
  if (present) table.set_number(row, column, value);
}

// A cell's text as the table writer writes it.
Json cell_text(const LabelledTable& table, std::size_t row, std::size_t column) {
  switch (table.kind(row, column)) {
    case CellKind::Number:
      return format_real(table.number(row, column));
    case CellKind::Text:
      return table.text(row, column);
    case CellKind::Missing:
      break;
  }
  // A missing cell becomes JSON null, which the script can tell from an empty text.
  return nullptr;
}

// The row label goes in as the first entry of its row, under the index name, so column c of the
// table is entry c + 1 here. Callers may append further columns if they add to "columns" and to
// each row alike.
Json table_texts(const LabelledTable& table) {
  Json columns = Json::array({table.index_name()});
  for (const std::string& label : table.column_labels()) columns.push_back(label);
  Json rows = Json::array();
  for (std::size_t r = 0; r < table.rows(); ++r) {
    Json row = Json::array({table.row_labels()[r]});
    for (std::size_t c = 0; c < table.columns(); ++c) row.push_back(cell_text(table, r, c));
    rows.push_back(std::move(row));
  }
  return {{"columns", std::move(columns)}, {"rows", std::move(rows)}};
}

// A positive real for the page's script: JSON has no infinity, so an infinite one is null.
Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(); }

// Turns the fractions into percentages: 12 of 40 reads "30.0% (18.1 to 45.4)". A cohort without a
// share gives an empty cell.
std::string share_text(const ClusterDifference& row, std::size_t c) {
  if (!row.share[c]) return "";
  char text[96];
  std::snprintf(text, sizeof text, "%.1f%% (%.1f to %.1f)", *row.share[c] * 100.0,
                row.interval[c].low * 100.0, row.interval[c].high * 100.0);
  return text;
}

// Three decimals would show a small p as 0.000, so values below 0.001 switch to the exponent form:
// 0.0312 reads "0.031" and 0.00042 reads "4.20e-04". An exact zero stays "0.000".
std::string p_text(double value) {
  char text[32];
  if (value != 0.0 && value < 1e-3) {
    std::snprintf(text, sizeof text, "%.2e", value);
  } else {
    std::snprintf(text, sizeof text, "%.3f", value);
  }
  return text;
}

// Each row has seven columns: the cluster, two per cohort, then p and q. Cohort names are escaped
// because they are not fixed texts, unlike the labels of the clusters.
std::string composition_table_html(const CohortDifferences& differences) {
  const auto& names = differences.cohorts;
  std::string html =
      "<table class=\"differences\" id=\"composition-table\"><thead><tr><th>cluster</th>";
  for (const std::string& name : names) {
    html += "<th>" + escape_html(name) + ": samples</th><th>" + escape_html(name) +
            ": share (95% interval)</th>";
  }
  html += "<th>p</th><th>q</th></tr></thead><tbody>";
  for (const ClusterDifference& row : differences.clusters) {
    html += "<tr><th>" + row.cluster + "</th>";
    for (std::size_t c = 0; c < 2; ++c) {
      html += "<td class=\"number\">" + std::to_string(row.count[c]) + " of " +
              std::to_string(row.total[c]) + "</td><td class=\"number\">" + share_text(row, c) +
              "</td>";
    }
    if (row.tested) {
      html += "<td class=\"number\">" + p_text(row.p_value) + "</td><td class=\"number\">" +
              p_text(row.q_value) + "</td>";
    } else {
      // One cell spans the p and q columns, so the row keeps the width of the header.
      html += "<td colspan=\"2\">absent from both cohorts: not tested</td>";
    }
    html += "</tr>";
  }
  return html + "</tbody></table>";
}

std::string chi_squared_html(const CohortDifferences& differences) {
  if (!differences.chi_squared) {
    return "<p class=\"note\" id=\"chi-squared-note\">Fewer than two clusters occur in these "
           "cohorts, so no chi-squared test of the composition is made.</p>";
  }
  const stats::ChiSquared& chi = *differences.chi_squared;
  char statistic[64];
  std::snprintf(statistic, sizeof statistic, "%.3f", chi.statistic);
  // A table of two rows and k columns has k - 1 degrees of freedom, so k is recovered by adding 1:
  // 4 degrees of freedom mean a 2 x 5 table. Clusters absent from both cohorts are not in k.
  std::string html =
      "<p class=\"note\" id=\"chi-squared-note\">Pearson's chi-squared test of the 2 &times; " +
      std::to_string(chi.degrees_of_freedom + 1) +
      " table of cohorts by clusters (no continuity correction): X&sup2; = " + statistic + ", " +
      std::to_string(chi.degrees_of_freedom) + " degrees of freedom, p = " + p_text(chi.p_value) +
      ".";
  // The chi-squared distribution fits the statistic poorly when expected counts are small, and 5
  // is the customary limit. The p-value is still shown, with this warning after it.
  if (chi.smallest_expected < 5.0) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "%.2f", chi.smallest_expected);
    html += " <b>An expected count is below 5</b> (the smallest is " + std::string(expected) +
            "), so the chi-squared approximation is doubtful; the Fisher tests per cluster do not "
            "rely on it.";
  }
  return html + "</p>";
}

// Groups the untested features by their reason. reasons and counts are parallel lists in order of
// first appearance; there are few distinct reasons, so a linear search does.
std::string untested_html(const CohortDifferences& differences) {
  std::vector<std::string> reasons;
  std::vector<std::size_t> counts;
  std::size_t untested = 0;
  for (const FeatureDifference& row : differences.features) {
    if (row.untested_because.empty()) continue;
    ++untested;
    const auto found = std::find(reasons.begin(), reasons.end(), row.untested_because);
    if (found == reasons.end()) {
      reasons.push_back(row.untested_because);
      counts.push_back(1);
    } else {
      ++counts[static_cast<std::size_t>(found - reasons.begin())];
    }
  }
  const std::size_t tested = differences.features.size() - untested;
  std::string html = "<p class=\"note\" id=\"untested-note\">" + std::to_string(tested) + " of " +
                     std::to_string(differences.features.size()) + " features are tested.";
  if (untested == 0) return html + "</p>";
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < reasons.size(); ++i) {
    // Gives parts such as "12 altered in no sample". A reason can contain a cohort name, so it is
    // escaped here, and the joined text must not be escaped again.
    parts.push_back(std::to_string(counts[i]) + " " + escape_html(reasons[i]));
  }
  html += " Not tested, with empty p and q: " + joined(parts, " and ") +
          ". A feature altered in no sample or in every sample of both cohorts has nothing to "
          "test; a feature of a data type that a cohort was not profiled for (as the classifier "
          "recorded it) would compare an absence of data with an absence of alterations.";
  return html + "</p>";
}

}  // namespace

// Looks at a single member of the record and leaves the others unchecked. The error texts carry
// the quoted path, so a broken record can be found among those of several cohorts.
std::vector<std::string> read_missing_data_types(const std::string& provenance_file) {
  if (is_missing(provenance_file)) return {};
  const Json record = read_json_file(provenance_file);
  const std::string where = "provenance record " + quoted_path(provenance_file);
  if (!record.is_object()) throw Error(where + " is not a JSON object");
  const auto found = record.find(std::string(provenance_missing_types_member));
  if (found == record.end()) return {};
  std::vector<std::string> types;
  if (found->is_array()) {
    for (const Json& type : *found) {
      if (!type.is_string()) break;
      types.push_back(type.get<std::string>());
    }
  }
  // The loop above stops at the first entry that is not a text, which leaves types shorter than
  // the list. The test for an array is still needed: a null member has size 0, which equals the
  // size of the empty types.
  if (!found->is_array() || types.size() != found->size()) {
    throw Error(where + ": " + std::string(provenance_missing_types_member) +
                " is not a list of data types");
  }
  return types;
}

// Finds each record through the cohort's set name, not the name as displayed. For a single cohort
// it returns two empty lists without opening a file, so an unreadable record cannot stop a page
// that makes no comparison.
std::array<std::vector<std::string>, 2> missing_data_types_of(const Comparison& comparison,
                                                              const std::string& user_data_path) {
  std::array<std::vector<std::string>, 2> types;
  if (!comparison.two_cohorts()) return types;
  const std::vector<std::string> sets = comparison.set_names();
  for (std::size_t c = 0; c < 2; ++c) {
    types[c] = read_missing_data_types(
        provenance_path(uploaded_classification_path(user_data_path, sets[c])));
  }
  return types;
}

// Order matters here: the reason for not comparing comes first, and on one the clusters and
// features stay empty, while the chi-squared test needs the counts and flags from
// compare_clusters. Pass the result of missing_data_types_of as missing_types, with the cohorts in
// the same order as in views.
CohortDifferences compare_cohorts(const ViewFiles& views,
                                  const std::array<std::vector<std::string>, 2>& missing_types) {
  CohortDifferences differences;
  differences.cohorts = views.comparison.display_names();
  differences.nothing_to_compare = nothing_to_compare(views);
  if (!differences.nothing_to_compare.empty()) return differences;
  differences.clusters = compare_clusters(views);
  differences.chi_squared = chi_squared_of(differences.clusters);
  differences.features = compare_features(views, missing_types);
  return differences;
}

// Each cohort has five columns, from 0 and from 5, followed by p at 10 and q at 11. The lower
// bound of the second cohort is thus column 5 + 3 = 8. A last row "all" holds the cohort totals
// and the chi-squared p.
LabelledTable clusters_table(const CohortDifferences& differences) {
  std::vector<std::string> labels;
  for (const ClusterDifference& row : differences.clusters) labels.push_back(row.cluster);
  labels.push_back("all");
  LabelledTable table(labels, {"count1", "total1", "share1", "low1", "high1", "count2", "total2",
                               "share2", "low2", "high2", "p_value", "q_value"});
  table.set_index_name("cluster");
  for (std::size_t r = 0; r < differences.clusters.size(); ++r) {
    const ClusterDifference& row = differences.clusters[r];
    for (std::size_t c = 0; c < 2; ++c) {
      const std::size_t at = c * 5;
      set_count(table, r, at, row.count[c]);
      set_count(table, r, at + 1, row.total[c]);
      // Without a share, the share and both bounds stay empty, while the counts above are still
      // written as zeros.
      if (!row.share[c]) continue;
      table.set_number(r, at + 2, *row.share[c]);
      table.set_number(r, at + 3, row.interval[c].low);
      table.set_number(r, at + 4, row.interval[c].high);
    }
    set_optional(table, r, 10, row.tested, row.p_value);
    set_optional(table, r, 11, row.tested, row.q_value);
  }
  // The labels are one longer than the clusters, so this index is the "all" row.
  const std::size_t all = differences.clusters.size();
  // The clusters are empty when nothing was compared, and then there is no first cluster to read.
  // Otherwise any cluster would do, since they carry the same totals.
  if (all > 0) {
    for (std::size_t c = 0; c < 2; ++c) {
      set_count(table, all, c * 5, differences.clusters[0].total[c]);
      set_count(table, all, c * 5 + 1, differences.clusters[0].total[c]);
    }
  }
  // The test of the whole composition is a single one, so its q cell stays empty.
  if (differences.chi_squared) table.set_number(all, 10, differences.chi_squared->p_value);
  return table;
}

// Rows follow the order of differences.features, which differences_page_data relies on when it
// appends a cell to each row by index.
LabelledTable features_table(const CohortDifferences& differences) {
  std::vector<std::string> labels;
  for (const FeatureDifference& row : differences.features) labels.push_back(row.feature);
  LabelledTable table(labels, {"altered1", "total1", "altered2", "total2", "odds_ratio", "or_low",
                               "or_high", "p_value", "q_value"});
  table.set_index_name("feature");
  for (std::size_t r = 0; r < differences.features.size(); ++r) {
    const FeatureDifference& row = differences.features[r];
    set_count(table, r, 0, row.altered[0]);
    set_count(table, r, 1, row.total[0]);
    set_count(table, r, 2, row.altered[1]);
    set_count(table, r, 3, row.total[1]);
    // An untested feature keeps its four counts in the table, and its odds ratio, bounds, p and q
    // stay empty, so the default 1.0 is not mistaken for a result.
    if (!row.untested_because.empty()) continue;
    table.set_number(r, 4, row.odds_ratio.estimate);
    table.set_number(r, 5, row.odds_ratio.low);
    table.set_number(r, 6, row.odds_ratio.high);
    table.set_number(r, 7, row.p_value);
    table.set_number(r, 8, row.q_value);
  }
  return table;
}

// "out/page.html" gives "out/page_clusters.tsv" and "out/page_features.tsv". A path with another
// ending, "out/page.htm" for one, keeps it: "out/page.htm_clusters.tsv".
DifferenceTablePaths difference_table_paths(const std::string& output_html) {
  constexpr std::string_view page_ending = ".html";
  const std::string stem = output_html.ends_with(page_ending)
                               ? output_html.substr(0, output_html.size() - page_ending.size())
                               : output_html;
  return {stem + "_clusters.tsv", stem + "_features.tsv"};
}

void write_difference_tables(const CohortDifferences& differences,
                             const DifferenceTablePaths& paths) {
  if (!differences.nothing_to_compare.empty()) {
    for (const std::string& path : {paths.clusters, paths.features}) {
      std::error_code error;
      // Removing a file that does not exist sets no error, so a first run passes. A real failure
      // has to stop the run, because the old table would seem to belong to the new page.
      std::filesystem::remove(path, error);
      if (error) {
        throw Error(quoted_path(path) +
                    ": cannot remove this table of an earlier comparison: " + error.message());
      }
    }
    return;
  }
  write_tsv(paths.clusters, clusters_table(differences));
  write_tsv(paths.features, features_table(differences));
}

// Returns positions in differences.features, not copies. Untested features are dropped before
// sorting, as their default p of 1.0 is no result.
std::vector<std::size_t> forest_features(const CohortDifferences& differences) {
  std::vector<std::size_t> tested;
  for (std::size_t f = 0; f < differences.features.size(); ++f) {
    if (differences.features[f].untested_because.empty()) tested.push_back(f);
  }
  // A stable sort keeps features of equal p in the heat map's order, so the same input gives the
  // same plot.
  std::stable_sort(tested.begin(), tested.end(), [&](std::size_t a, std::size_t b) {
    return differences.features[a].p_value < differences.features[b].p_value;
  });
  // q rises with p, so the features that pass lead the order.
  const auto passing =
      static_cast<std::size_t>(std::count_if(tested.begin(), tested.end(), [&](std::size_t f) {
        return differences.features[f].q_value < forest_q_threshold;
      }));
  // With 35 passing features, 35 stay; with 3 passing of 500 tested, 20 stay; with 3 passing of 12
  // tested, all 12 stay. The new size is at most the number tested, so resize only cuts.
  tested.resize(std::max(passing, std::min(forest_least_features, tested.size())));
  return tested;
}

// Writes the notes and the composition table in full, but leaves the chart, the forest plot and
// the features table as empty elements for the page's script. Their ids are the link to that
// script and have to change together with it.
std::string differences_section_html(const CohortDifferences& differences,
                                     const DifferenceTablePaths& paths) {
  std::string html = "<section id=\"differences-section\"><h2>Differences between the cohorts</h2>";
  if (!differences.nothing_to_compare.empty()) {
    return html + "<p class=\"note\" id=\"differences-nothing\">" +
           escape_html(differences.nothing_to_compare) + "</p></section>";
  }
  const auto file_name = [](const std::string& path) {
    return escape_html(std::filesystem::path(path).filename().string());
  };
  html += "<p class=\"hint\">Each test compares " + escape_html(differences.cohorts[0]) + " with " +
          escape_html(differences.cohorts[1]) +
          ": a two-sided Fisher's exact test per row, with Benjamini&ndash;Hochberg q-values over "
          "the rows tested. The figures are written beside this page, in <code>" +
          file_name(paths.clusters) + "</code> and <code>" + file_name(paths.features) +
          "</code>.</p>";
  // The words "the other four" are fixed text and hold for five clusters; a change of
  // cluster_count needs a change here too.
  html +=
      "<h3>Cluster composition</h3><p class=\"hint\">Each cohort's share of its samples in "
      "each cluster, with its 95% Wilson interval; p tests this cluster against the other "
      "four.</p><div id=\"composition-chart\"></div>";
  html += composition_table_html(differences) + chi_squared_html(differences);
  html += "<h3>Alterations</h3><p class=\"hint\">The odds of alteration in " +
          escape_html(differences.cohorts[0]) + " over those in " +
          escape_html(differences.cohorts[1]) +
          " (conditional maximum-likelihood estimate, with its exact 95% interval), from the "
          "heat-map data: a state other than 0 is an alteration, and a sample without a value "
          "is left out of that feature.</p>";
  html += untested_html(differences);
  html +=
      "<p class=\"hint\" id=\"forest-note\"></p><div id=\"forest-plot\"></div>"
      "<div class=\"table-tools\"><input id=\"features-filter\" type=\"search\" "
      "placeholder=\"Filter features\"><span id=\"features-count\"></span></div>"
      "<div class=\"table-wrap\"><table id=\"features-table\"></table></div></section>";
  return html;
}

// Builds the data for the script. When nothing can be compared it holds just the cohort names and
// the reason under "nothing", so a reader has to check for that member first.
Json differences_page_data(const CohortDifferences& differences) {
  Json data = {{"cohorts", differences.cohorts}};
  if (!differences.nothing_to_compare.empty()) {
    data["nothing"] = differences.nothing_to_compare;
    return data;
  }
  Json clusters = Json::array();
  for (const ClusterDifference& row : differences.clusters) {
    Json shares = Json::array();
    Json lows = Json::array();
    Json highs = Json::array();
    // Each list gets an entry for both cohorts, null where there is no share, so the position in
    // the list remains the cohort's index.
    for (std::size_t c = 0; c < 2; ++c) {
      shares.push_back(row.share[c] ? Json(*row.share[c]) : Json());
      lows.push_back(row.share[c] ? Json(row.interval[c].low) : Json());
      highs.push_back(row.share[c] ? Json(row.interval[c].high) : Json());
    }
    clusters.push_back({{"cluster", row.cluster},
                        {"share", std::move(shares)},
                        {"low", std::move(lows)},
                        {"high", std::move(highs)}});
  }
  data["clusters"] = std::move(clusters);
  Json colours = Json::array();
  for (std::size_t k = 0; k < cluster_count; ++k) colours.push_back(cluster_colours[k]);
  data["clusterColors"] = std::move(colours);

  // The page's cells come from the same table that is written to the file, so both show a number
  // with the same digits.
  const LabelledTable table = features_table(differences);
  Json texts = table_texts(table);
  // This column exists on the page alone, not in the file. The loop below adds the matching cell
  // to each row, null for a tested feature.
  texts["columns"].push_back("not tested because");
  // Runs parallel to the feature rows, but as numbers instead of formatted texts, with null for an
  // untested feature.
  Json q_values = Json::array();
  for (std::size_t r = 0; r < differences.features.size(); ++r) {
    const FeatureDifference& row = differences.features[r];
    texts["rows"][r].push_back(row.untested_because.empty() ? Json() : Json(row.untested_because));
    q_values.push_back(row.untested_because.empty() ? Json(row.q_value) : Json());
  }
  data["features"] = std::move(texts);
  // The heat map shows this comparison's q beside the resources' one.
  data["qValues"] = std::move(q_values);

  // The estimate and the upper bound can be infinite: 5 of 20 altered against 0 of 30 has no
  // finite ratio. The lower bound stays finite, because a tested feature has both altered and
  // unaltered samples.
  Json forest = Json::array();
  for (std::size_t f : forest_features(differences)) {
    const FeatureDifference& row = differences.features[f];
    forest.push_back({{"feature", row.feature},
                      {"estimate", finite_or_null(row.odds_ratio.estimate)},
                      {"low", row.odds_ratio.low},
                      {"high", finite_or_null(row.odds_ratio.high)},
                      {"p", row.p_value},
                      {"q", row.q_value}});
  }
  data["forest"] = std::move(forest);
  // The script gets the limit from here, so what it says about the plot agrees with the selection
  // in forest_features.
  data["forestThreshold"] = forest_q_threshold;
  return data;
}

}  // namespace quorvi::report
