/*
 * Assembles the whole report as one HTML page that carries its own style, scripts and data.
 * render_report first works out the initial order of the samples, then writes the page from top to
 * bottom: notices, header with the summary table, the sections for the views, provenance, and at
 * the end the scripts and their data. Data reaches the page by two routes: as markup, where text
 * goes through escape_html, and as JSON in script elements, where it goes through
 * for_script_element. The per-sample arrays share one index, the sample's position in the heat
 * map, and the sort order is a list of such positions.
 */
#include "report/report_page.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <optional>

#include "common/clusters.hpp"
#include "common/error.hpp"
#include "common/number_format.hpp"
#include "json_io/json_io.hpp"
#include "paths/heatmap_names.hpp"
#include "paths/viewer_panels.hpp"
#include "report/html_text.hpp"
#include "report/provenance_html.hpp"

namespace quorvi::report {

namespace {

// JSON placed in a script element: a "<" may only stand inside a JSON string, where its escape
// means the same, and without it no "</script>" can end the element early.
std::string for_script_element(std::string_view json) {
  std::string out;
  out.reserve(json.size() + json.size() / 64);
  for (char c : json) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string base64(const unsigned char* bytes, std::size_t size) {
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Exactly the length of the result, padding included: 4 bytes give (4 + 2) / 3 * 4 = 8
  // characters.
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  // Takes three bytes as one 24-bit number and cuts it into four 6-bit digits: 77, 97, 110 give
  // 19, 22, 5, 46, which is "TWFu". The condition adds to i instead of subtracting from size,
  // which would wrap around for fewer than two bytes.
  for (; i + 2 < size; i += 3) {
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], digits[v & 63]};
  }
  // One or two bytes may be left over. The missing low bits count as zero and "=" fills the group
  // up to four characters: a single byte 77 gives the digits 19 and 16, so "TQ==".
  if (i + 1 == size) {
    const unsigned v = bytes[i] << 16;
    out += {digits[v >> 18], digits[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == size) {
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], '='};
  }
  return out;
}

// A missing number becomes null and keeps its place, so that index i still means the same sample
// or feature as in the arrays beside it.
Json optional_numbers(const std::vector<std::optional<double>>& values) {
  Json out = Json::array();
  for (const std::optional<double>& value : values) {
    out.push_back(value ? Json(*value) : Json());
  }
  return out;
}

// The annotation row that an initial-sort key sorts by: the data of the panel it names.
enum class SortRow { Cluster, Set, Confidence };

// Finds the panel by its label or its id and tells from its dataPrefix which row it shows. The
// first panel that matches decides. A panel without the member gives null, which equals no name,
// and so is passed over; a name that leads to no annotation row is an error, since the sort could
// not be carried out.
SortRow sort_row_of(const ViewFiles& views, const std::string& panel_name) {
  const std::string where = "viewer configuration '" + views.config_path + "'";
  for (const Json& panel : views.config.at(std::string(viewer_panels_member))) {
    if (!panel.is_object()) continue;
    if (panel.value("label", Json()) != panel_name && panel.value("id", Json()) != panel_name) {
      continue;
    }
    const Json prefix = panel.value("dataPrefix", Json());
    if (prefix == "cluster") return SortRow::Cluster;
    if (prefix == "set") return SortRow::Set;
    if (prefix == "confidence") return SortRow::Confidence;
    throw Error(where + ": initialSort names the panel '" + excerpt(panel_name) +
                "', whose data is not an annotation row of the heat map");
  }
  throw Error(where + ": initialSort names the panel '" + excerpt(panel_name) +
              "', which it does not have");
}

// Negative when a comes first, positive when b does, zero when the order is open. Missing values
// are settled before `order` is applied, so they come last in a descending sort as well: a missing
// and b present gives 1 - 0 = 1 either way.
int compare_texts(const std::string& a, const std::string& b, int order) {
  const bool a_missing = a == heatmap_no_value;
  const bool b_missing = b == heatmap_no_value;
  if (a_missing || b_missing) return a_missing - b_missing;
  // std::string compares char by char as unsigned bytes, which for UTF-8 is code-point order.
  const int c = a.compare(b);
  // compare() promises only the sign of its result, so it is reduced to -1, 0 or 1 before it is
  // multiplied by the direction.
  return order * ((c > 0) - (c < 0));
}

int compare_numbers(const std::optional<double>& a, const std::optional<double>& b, int order) {
  // Same rule as for texts: a missing number goes last in both directions, and two missing ones
  // are equal.
  if (!a || !b) return !a - !b;
  return order * ((*a > *b) - (*a < *b));
}

// What a state of the heat-map data means; nothing for a state beyond the usual ones.
std::optional<std::string_view> state_label(const std::string& state) {
  if (state == heatmap_no_value) return "no value";
  for (const HeatmapState& usual : heatmap_states) {
    if (state == std::to_string(usual.code)) return usual.meaning;
  }
  return std::nullopt;
}

// Maps each state, written as text, to its colour. The colours are matched to heatmap_states by
// position, so a state added there needs its colour at the same place in this list. The compiler
// refuses a list that is too long, but fills one that is too short with null pointers.
Json state_colours(const Json& config) {
  // The page's colour of each usual state, in the order of heatmap_states.
  constexpr std::array<const char*, heatmap_states.size()> usual_colours = {
      "#f4f4f4", "#3b3b98", "#1b1464", "#f3a683", "#c0392b", "#74b9ff", "#0652dd"};
  Json colours = Json::object();
  for (std::size_t k = 0; k < heatmap_states.size(); ++k) {
    colours[std::to_string(heatmap_states[k].code)] = usual_colours[k];
  }
  colours[std::string(heatmap_no_value)] = "#d0d0d0";
  // The configuration may carry a colour map of its own for the alteration panel.
  for (const Json& panel : config.at(std::string(viewer_panels_member))) {
    if (!panel.is_object() || panel.value("dataPrefix", Json()) != "hmap") continue;
    const auto map = panel.find("colorMap");
    if (map == panel.end() || !map->is_object()) continue;
    // Runs after the usual colours are set, so the configuration's colour wins for a state that
    // has both, and states beyond the usual ones can be given a colour too. Entries that are not
    // texts are ignored.
    for (const auto& [state, colour] : map->items()) {
      if (colour.is_string()) colours[state] = colour;
    }
  }
  return colours;
}

Json legend_states(const HeatMap& heatmap) {
  // The usual states always, in code order, then any other state the data holds.
  std::vector<std::string> states;
  for (const HeatmapState& usual : heatmap_states) states.push_back(std::to_string(usual.code));
  states.emplace_back(heatmap_no_value);
  for (const std::string& state : heatmap.state_values) {
    // A state that is already listed is skipped, so the legend shows it once however it came in.
    if (std::find(states.begin(), states.end(), state) == states.end()) states.push_back(state);
  }
  Json legend = Json::array();
  for (const std::string& state : states) {
    const std::optional<std::string_view> label = state_label(state);
    // A state without a known meaning is labelled with its own text after the word "state".
    legend.push_back({{"state", state}, {"label", label ? std::string(*label) : "state " + state}});
  }
  return legend;
}

Json panel_colours(const Json& config, std::size_t position) {
  return config.at(std::string(viewer_panels_member)).at(position).at("colors");
}

// Gives the two ends of the confidence colour scale, from 0 to 1 unless the configuration says
// otherwise. Each end falls back by itself: a colorRange with just a min of 0.2 gives [0.2, 1].
Json confidence_range(const Json& config) {
  const Json& panel = config.at(std::string(viewer_panels_member)).at(confidence_panel_position);
  double low = 0.0;
  double high = 1.0;
  // The members are tested one level at a time because operator[] on a constant JSON object must
  // not be used with a key that is absent.
  if (panel.contains("plots") && panel["plots"].contains("center") &&
      panel["plots"]["center"].contains("dataOptions")) {
    const Json& options = panel["plots"]["center"]["dataOptions"];
    if (options.contains("colorRange") && options["colorRange"].is_object()) {
      low = options["colorRange"].value("min", low);
      high = options["colorRange"].value("max", high);
    }
  }
  return Json::array({low, high});
}

// The table's cells column by column as the texts written in the file, so that the page shows
// them as they are (a number written by the table writer reads back to the same text), and for
// each column whether it is numeric, so that the page sorts it by value.
Json table_cells(const LabelledTable& table) {
  // The row labels become the first column, marked as not numeric. The three arrays run in step,
  // so a column's name, its numeric flag and its cells have the same index.
  Json names = Json::array({table.index_name()});
  Json numeric = Json::array({false});
  Json columns = Json::array({table.row_labels()});
  for (std::size_t c = 0; c < table.columns(); ++c) {
    names.push_back(table.column_labels()[c]);
    Json column = Json::array();
    // Only a text cell clears this flag. A column of numbers with gaps stays numeric, and so does
    // one that holds nothing but missing cells.
    bool all_numbers = true;
    for (std::size_t r = 0; r < table.rows(); ++r) {
      switch (table.kind(r, c)) {
        case CellKind::Number:
          column.push_back(format_real(table.number(r, c)));
          break;
        case CellKind::Text:
          column.push_back(table.text(r, c));
          all_numbers = false;
          break;
        case CellKind::Missing:
          column.push_back(nullptr);
          break;
      }
    }
    numeric.push_back(all_numbers);
    columns.push_back(std::move(column));
  }
  return {{"columns", std::move(names)},
          {"numeric", std::move(numeric)},
          {"cells", std::move(columns)}};
}

// Gathers everything from the view files that the page's scripts are given as JSON, apart from the
// figure. The arrays stay in the heat map's own order; `order` is handed over beside them as
// positions, so samples must not be rearranged here or the cohorts, clusters, confidences and
// states would no longer match them.
Json page_data(const ViewFiles& views, const std::vector<std::size_t>& order) {
  const HeatMap& heatmap = views.heatmap;
  Json colours = Json::object();
  for (std::size_t k = 0; k < cluster_count; ++k) colours[cluster_labels[k]] = cluster_colours[k];
  Json cohorts = Json::array();
  for (const std::string& name : views.comparison.display_names()) cohorts.push_back(name);
  Json cohort_of_sample = Json::array();
  for (std::uint8_t cohort : views.cohort_of_sample) cohort_of_sample.push_back(cohort);
  // The states and the table's text are sent as base64, which carries their bytes unchanged
  // whatever they are. The table thus travels twice: as separate cells and as the file's exact
  // text.
  return {
      {"cohorts", std::move(cohorts)},
      {"clusterColors", std::move(colours)},
      {"setColors", panel_colours(views.config, set_panel_position)},
      {"confidenceColors", panel_colours(views.config, confidence_panel_position)},
      {"confidenceRange", confidence_range(views.config)},
      {"stateColors", state_colours(views.config)},
      {"legend", legend_states(heatmap)},
      {"samples", heatmap.samples},
      {"order", order},
      {"sortKeys", views.config.at("initialSort")},
      {"maxColumns", max_heatmap_columns},
      {"cohortOfSample", std::move(cohort_of_sample)},
      {"clusters", heatmap.clusters},
      {"confidences", optional_numbers(heatmap.confidences)},
      {"sets", heatmap.sets},
      {"features", heatmap.features},
      {"qValues", optional_numbers(heatmap.q_values)},
      {"stateValues", heatmap.state_values},
      {"states", base64(heatmap.states.data(), heatmap.states.size())},
      {"table", table_cells(views.predictions)},
      {"tableFile", std::filesystem::path(views.predictions_path).filename().string()},
      {"tableText", base64(reinterpret_cast<const unsigned char*>(views.predictions_text.data()),
                           views.predictions_text.size())},
  };
}

// Writes one row per cohort and one column per cluster from what summarise() counted. The colours
// and labels of the clusters are constants of the program and go in as they are, while the cohort
// names are escaped.
std::string summary_html(const ViewFiles& views) {
  const ClusterSummary summary = summarise(views);
  std::string html = "<table class=\"summary\"><thead><tr><th>cohort</th><th>samples</th>";
  for (std::size_t k = 0; k < cluster_count; ++k) {
    html += "<th><span class=\"swatch\" style=\"background:" + std::string(cluster_colours[k]) +
            "\"></span>" + cluster_labels[k] + "</th>";
  }
  html += "</tr></thead><tbody>";
  for (std::size_t c = 0; c < summary.cohorts.size(); ++c) {
    // The total is the sum of the cluster counts, so a sample whose predicted cluster is not one
    // of the known labels is not part of it.
    std::size_t total = 0;
    for (std::size_t count : summary.counts[c]) total += count;
    html += "<tr><th>" + escape_html(summary.cohorts[c]) + "</th><td>" + std::to_string(total) +
            "</td>";
    for (std::size_t k = 0; k < cluster_count; ++k) {
      html += "<td>" + std::to_string(summary.counts[c][k]);
      // For an empty cluster the stored mean is just the initial 0.0, which would read as a real
      // confidence, so it is not shown.
      if (summary.counts[c][k] > 0) {
        char mean[32];
        std::snprintf(mean, sizeof mean, "%.2f", summary.mean_confidence[c][k]);
        html += "<span class=\"confidence\">mean confidence " + std::string(mean) + "</span>";
      }
      html += "</td>";
    }
    html += "</tr>";
  }
  return html + "</tbody></table>";
}

std::string header_html(const ViewFiles& views) {
  const std::vector<std::string> names = views.comparison.display_names();
  // There is a single name when a cohort is compared with itself. The names are escaped here
  // because the title goes straight into the heading.
  const std::string title = names.size() == 2
                                ? escape_html(names[0]) + " compared with " + escape_html(names[1])
                                : escape_html(names[0]);
  std::string html = "<header><h1>" + title + "</h1>";
  html += "<p class=\"files\">Views of the comparison <code>" +
          escape_html(views.comparison.cohort1 + "_" + views.comparison.cohort2) +
          "</code>, as the generator wrote them.</p>";
  html += summary_html(views);
  html +=
      "<p class=\"note\"><b>C1 to C5</b> are the five genetic clusters of diffuse large B-cell "
      "lymphoma. Each sample is assigned to one of them from its pattern of mutations, structural "
      "variants and copy-number gains and losses. <b>Confidence</b> is the calibrated probability "
      "of the assigned cluster, from 0 to 1: near 1 the sample clearly fits its cluster, a low "
      "value means that it resembles several clusters and its assignment is uncertain.</p>";
  return html + "</header>";
}

}  // namespace

// Returns positions in heatmap.samples in the order in which the samples are first shown; the heat
// map itself is not changed. The configuration's keys are applied in the order they are listed,
// and a later key counts only where the earlier ones are equal. With no keys the samples stay as
// the file has them.
std::vector<std::size_t> initial_sort_order(const ViewFiles& views) {
  struct Key {
    SortRow row;
    int order;
  };
  std::vector<Key> keys;
  for (const Json& key : views.config.at("initialSort")) {
    // Only the sign of the configured order counts: a negative number sorts downwards, and zero or
    // above sorts upwards. Reducing it to -1 or 1 lets the comparisons simply multiply by it.
    keys.push_back({sort_row_of(views, key.at("panel").get<std::string>()),
                    key.at("order").get<double>() < 0 ? -1 : 1});
  }
  const HeatMap& heatmap = views.heatmap;
  std::vector<std::size_t> order(heatmap.samples.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Being stable, the sort keeps samples that are equal under all keys in file order, so the
  // result is the same on each run. With clusters C2, C1, C1, confidences 0.9, 0.6, 0.8 and the
  // keys cluster upwards, confidence downwards, the order is 2, 1, 0.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    for (const Key& key : keys) {
      int c = 0;
      switch (key.row) {
        case SortRow::Cluster:
          c = compare_texts(heatmap.clusters[a], heatmap.clusters[b], key.order);
          break;
        case SortRow::Set:
          c = compare_texts(heatmap.sets[a], heatmap.sets[b], key.order);
          break;
        case SortRow::Confidence:
          c = compare_numbers(heatmap.confidences[a], heatmap.confidences[b], key.order);
          break;
      }
      if (c != 0) return c < 0;
    }
    // Equal samples must compare as false in both directions, as the sort requires of its
    // comparison.
    return false;
  });
  return order;
}

// Counts the samples of each cohort and cluster in the predictions table and averages their
// confidence. mean_confidence holds plain sums during the first loop and becomes means in the
// second, so it must not be read between the two.
ClusterSummary summarise(const ViewFiles& views) {
  ClusterSummary summary;
  summary.cohorts = views.comparison.display_names();
  const std::size_t cohorts = summary.cohorts.size();
  summary.counts.assign(cohorts, std::vector<std::size_t>(cluster_count, 0));
  summary.mean_confidence.assign(cohorts, std::vector<double>(cluster_count, 0.0));
  // The table's rows need not be in the order of the heat map's samples, and cohort_of_sample
  // follows the latter. Each row is therefore looked up by its label; using the row number
  // directly could credit a sample to the wrong cohort.
  const auto position = label_positions(views.heatmap.samples);
  const LabelledTable& table = views.predictions;
  const std::size_t cluster_at = table.column_position(predicted_cluster_column);
  const std::size_t confidence_at = table.column_position(confidence_column);
  for (std::size_t row = 0; row < table.rows(); ++row) {
    const std::size_t cohort = views.cohort_of_sample[position.at(table.row_labels()[row])];
    for (std::size_t k = 0; k < cluster_count; ++k) {
      // The kind is tested before the text is read, so a missing cell or a number matches no
      // cluster and the row is counted nowhere.
      if (table.kind(row, cluster_at) != CellKind::Text ||
          table.text(row, cluster_at) != cluster_labels[k]) {
        continue;
      }
      ++summary.counts[cohort][k];
      if (table.kind(row, confidence_at) == CellKind::Number) {
        summary.mean_confidence[cohort][k] += table.number(row, confidence_at);
      }
    }
  }
  for (std::size_t c = 0; c < cohorts; ++c) {
    for (std::size_t k = 0; k < cluster_count; ++k) {
      // An empty cluster is left at 0.0, since 0 / 0 would give NaN. Confidences of 0.9 and 0.7
      // add up to 1.6, and over 2 samples give 0.8.
      if (summary.counts[c][k] > 0) summary.mean_confidence[c][k] /= summary.counts[c][k];
    }
  }
  return summary;
}

std::string render_report(const ViewFiles& views, const std::vector<CohortOrigin>& origins,
                          std::string_view plotly_script, const CohortDifferences& differences,
                          const DifferenceTablePaths& tables) {
  const std::vector<std::size_t> order = initial_sort_order(views);
  const std::vector<std::string> names = views.comparison.display_names();
  // Still plain text, unlike the heading's title in header_html: it is escaped once, where it is
  // written into the title element. Escaping the names here as well would show "&amp;amp;" in the
  // source for an "&".
  std::string title = names.size() == 2 ? names[0] + " compared with " + names[1] : names[0];

  std::string html;
  // An estimate that spares the string repeated copying while it grows. Base64 makes the states a
  // third longer, the table's text is written twice in different forms, and a further 1 MiB covers
  // the rest. A wrong estimate costs time or memory but does not change the page.
  html.reserve(plotly_script.size() + views.figure_text.size() + views.heatmap.states.size() * 2 +
               views.predictions_text.size() * 3 + (1 << 20));
  html +=
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      // Everything the page needs is inside it; the policy makes sure it never fetches anything.
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data: blob:; "
      "font-src data:\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  html += escape_html(title) + ": clusters</title>\n<style>\n";
  html += page_style;
  html += "</style>\n</head>\n<body>\n";
  // Stands before the header, so that the doubts are read before the results. The sample count is
  // the number of rows in the predictions table.
  html += notices_html(origins, views.predictions.rows());
  html += header_html(views);
  html +=
      "\n<section id=\"scatter-section\"><h2>UMAP embedding</h2>"
      "<p class=\"hint\">One point per sample, coloured by its cluster; hover a point for its "
      "sample, drag to zoom, double-click to zoom out.</p><div id=\"scatter\"></div></section>\n"
      "<section id=\"heatmap-section\"><h2>Co-mutation heat map</h2>"
      "<p class=\"hint\" id=\"heatmap-note\"></p>"
      "<p class=\"hint\" id=\"heatmap-q-note\"><b>q (resources)</b> beside each row is taken "
      "from the resources' q-value table: a fixed value per feature, not a test of these "
      "cohorts. The tests of these cohorts are in the section on their differences.</p>"
      "<div id=\"heatmap\"></div>"
      "<div id=\"heatmap-legend\" class=\"legend\"></div>"
      "<div id=\"heatmap-tooltip\" class=\"tooltip\" hidden></div></section>\n";
  html += differences_section_html(differences, tables);
  html +=
      "\n<section id=\"table-section\"><h2>Predictions</h2><div class=\"table-tools\">"
      "<input id=\"table-filter\" type=\"search\" placeholder=\"Filter rows\">"
      "<span id=\"table-count\"></span><a id=\"table-download\">Download the table (TSV)</a>"
      "</div><div class=\"table-wrap\"><table id=\"predictions\"></table></div>"
      "<div class=\"pager\" id=\"table-pager\"></div></section>\n";
  html += provenance_html(origins);
  // The scripts come after the sections because a browser runs an inline script as soon as it
  // reaches it, when elements further down do not exist yet.
  html += "<script>\n";
  // Goes in unescaped, since it must run as code. The caller has to pass a text without "</script"
  // or "<!--", which is what read_plotly_script checks for.
  html += plotly_script;
  // The type application/json makes the browser keep the content as data and not run it. The three
  // data blocks precede the page's own scripts, so those find them already in place.
  html += "\n</script>\n<script type=\"application/json\" id=\"figure-data\">";
  // The figure's text is JSON as well and may hold sample or cohort names, so it needs the same
  // escape as the data that is built here.
  html += for_script_element(views.figure_text);
  html += "</script>\n<script type=\"application/json\" id=\"report-data\">";
  html += for_script_element(dump_json_compact(page_data(views, order)));
  html += "</script>\n<script type=\"application/json\" id=\"differences-data\">";
  html += for_script_element(dump_json_compact(differences_page_data(differences)));
  // The three scripts run one after another in the order in which they are written, after the
  // chart library.
  html += "</script>\n<script>\n";
  html += sortable_table_script;
  html += "\n</script>\n<script>\n";
  html += page_script;
  html += "\n</script>\n<script>\n";
  html += differences_script;
  html += "\n</script>\n</body></html>\n";
  return html;
}

}  // namespace quorvi::report
