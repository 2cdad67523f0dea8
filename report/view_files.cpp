/*
 * Loads the four view files of one comparison and returns them only if they agree with one
 * another; the first fault found throws. Each reader tests the shape of its own file, so that the
 * cross checks after it can index and compare without testing again. The heat map is the pivot:
 * the samples that the configuration highlights split its sample list into cohorts, and that
 * split, kept in cohort_of_sample, is what the set values and the figure's traces are then tested
 * against. The cross checks therefore depend on the order in which read_view_files calls them.
 */
#include "report/view_files.hpp"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "cohorts.hpp"
#include "common/clusters.hpp"
#include "common/error.hpp"
#include "common/files.hpp"
#include "paths/viewer_panels.hpp"
#include "table/tsv.hpp"

namespace quorvi::report {

namespace {

// A view file's text; a failure says which of the four files it is.
std::string read_view(const std::string& path, const std::string& what) {
  try {
    return read_file(path);
  } catch (const Error& error) {
    // The reader's own message follows the prefix, so both the kind of file and the cause reach
    // the user.
    throw Error(what + ": " + error.what());
  }
}

// Settles what the later checks take for granted: both columns exist, so check_figure can ask for
// the position of the cluster column, and no sample name repeats, so a name stands for exactly one
// row. The path serves only to name the source in messages.
LabelledTable read_predictions(const std::string& path, const std::string& text) {
  LabelledTable table = parse_tsv(text, {.source_name = path});
  for (const char* column : {predicted_cluster_column, confidence_column}) {
    if (!table.find_column(column)) {
      throw Error("predictions table '" + path + "' has no column '" + column + "'");
    }
  }
  // Holds views into the table's row labels, not copies, so the labels must stay unchanged while
  // the set is in use.
  std::unordered_set<std::string_view> seen;
  for (const std::string& sample : table.row_labels()) {
    if (!seen.insert(sample).second) {
      throw Error("predictions table '" + path + "' repeats the sample " + quoted_excerpt(sample));
    }
  }
  return table;
}

// Returns a reference into panels, so the configuration must outlive it. The position counts from
// 0 but the message from 1: a wrong entry at position 1 is reported as panel 2.
const Json& panel_with_id(const Json& panels, std::size_t position, const std::string& id,
                          const std::string& path) {
  const Json& panel = panels.at(position);
  const auto found = panel.find("id");
  // The order of the tests matters: found is dereferenced only once the panel is known to be an
  // object that has an id.
  if (!panel.is_object() || found == panel.end() || *found != id) {
    throw Error("viewer configuration '" + path + "': panel " + std::to_string(position + 1) +
                " is not the " + id + " panel");
  }
  return panel;
}

// An empty array passes. The caller hands over a ready phrase in where, which opens both messages.
void check_texts(const Json& value, const std::string& where) {
  if (!value.is_array()) throw Error(where + " is not an array");
  for (const Json& element : value) {
    if (!element.is_string()) throw Error(where + " holds a value that is not a text");
  }
}

// What the report takes from the configuration, as the generator writes it: the cluster panel
// first, then the Set and the Confidence panel, and the sort with which the viewer opens.
Json read_config(const std::string& path, const std::string& text, bool two_cohorts) {
  Json config = parse_json(text, path);
  const std::string where = "viewer configuration '" + path + "'";
  const Json& panels = member(config, std::string(viewer_panels_member), where);
  // The messages below say "three panels" and "the first panel" in fixed words; if the layout
  // constants change, the build stops here until the wording is changed too.
  static_assert(inserted_panels_end == 3 && cluster_panel_position == 0,
                "the messages count the panels in words");
  if (!panels.is_array() || panels.size() < inserted_panels_end) {
    throw Error(where + ": panels is not an array of at least three panels");
  }
  const Json& cluster_panel = panels.at(cluster_panel_position);
  // This panel is recognised by its label, the other two by their id. A missing label reads as
  // null, which equals no name; the object test comes first because value() throws on anything
  // else.
  if (!cluster_panel.is_object() || cluster_panel.value("label", Json()) != cluster_panel_name) {
    throw Error(where + ": the first panel is not the " + std::string(cluster_panel_name) +
                " panel");
  }
  // Confirms that colors is an array of texts. For the cluster panel, check_cluster_colours later
  // compares the content as well.
  const auto check_colours = [&](const Json& panel, std::string_view name) {
    const std::string the_panel = "the " + std::string(name) + " panel";
    check_texts(member(panel, "colors", where + ": " + the_panel),
                where + ": the colours of " + the_panel);
  };
  check_colours(cluster_panel, cluster_panel_name);
  check_colours(panel_with_id(panels, set_panel_position, std::string(set_panel_name), path),
                set_panel_name);
  check_colours(
      panel_with_id(panels, confidence_panel_position, std::string(confidence_panel_name), path),
      confidence_panel_name);
  const Json& sort = member(config, "initialSort", where);
  if (!sort.is_array()) throw Error(where + ": initialSort is not an array");
  // An empty sort passes. The panel named by an entry need only be a text; it is not looked up
  // among the panels.
  for (const Json& key : sort) {
    if (!key.is_object() || !member(key, "panel", where + ": initialSort").is_string() ||
        !member(key, "order", where + ": initialSort").is_number()) {
      throw Error(where + ": an entry of initialSort is not a panel and an order");
    }
  }
  // Only a comparison of two cohorts needs highlighted samples. second_cohort_size reads them
  // under the same condition and relies on this check.
  if (two_cohorts) {
    check_texts(member(member(config, "highlight", where), "samples", where + ": highlight"),
                where + ": the highlighted samples");
  }
  return config;
}

// Decodes twice, because the file is one JSON string whose content is JSON again. A file holding
// "{\"data\":[],\"layout\":{}}" gives the text {"data":[],"layout":{}} for figure_text, and
// parsing that gives the object returned. figure_text is set before the second parse, so it has
// changed even if that parse throws.
Json read_figure(const std::string& path, const std::string& text, std::string& figure_text) {
  const Json stored = parse_json(text, path);
  if (!stored.is_string()) {
    throw Error("scatter figure '" + path + "' is not one JSON string holding the figure's text");
  }
  figure_text = stored.get<std::string>();
  Json figure = parse_json(figure_text, path + " (the figure's text)");
  const std::string where = "scatter figure '" + path + "'";
  // Only the outer shape is tested here; check_figure goes through the traces one by one.
  if (!member(figure, "data", where).is_array() || !member(figure, "layout", where).is_object()) {
    throw Error(where + ": data is not an array of traces or layout not an object");
  }
  return figure;
}

// Used in messages only, and built from the cohort arguments as given, not from the display names.
std::string comparison_text(const Comparison& comparison) {
  return comparison.two_cohorts() ? comparison.cohort1 + " and " + comparison.cohort2
                                  : comparison.cohort1 + " alone";
}

// The heat map and the predictions table hold the same samples: a finished generator run
// classifies every sample of its matrices and no other.
void check_samples_match(const ViewFiles& views, const std::string& heatmap_path) {
  const std::string problem = "heat-map data '" + heatmap_path +
                              "' does not match the predictions table '" + views.predictions_path +
                              "': ";
  // Both sets hold views into strings owned by views, which is const here and outlives them.
  std::unordered_set<std::string_view> in_table(views.predictions.row_labels().begin(),
                                                views.predictions.row_labels().end());
  std::unordered_set<std::string_view> in_heatmap;
  for (const std::string& sample : views.heatmap.samples) {
    if (!in_heatmap.insert(sample).second) {
      throw Error(problem + "the heat map repeats the sample " + quoted_excerpt(sample));
    }
    if (!in_table.contains(sample)) {
      throw Error(problem + "the sample " + quoted_excerpt(sample) + " is in the heat map only");
    }
  }
  // The reverse direction. As neither list repeats a name and each contains the other, they hold
  // the same samples, though perhaps in a different order; check_figure therefore looks samples up
  // by name.
  for (const std::string& sample : views.predictions.row_labels()) {
    if (!in_heatmap.contains(sample)) {
      throw Error(problem + "the sample " + quoted_excerpt(sample) +
                  " is in the predictions table only");
    }
  }
}

// The second cohort's samples stand last in the heat map and are those that the configuration
// highlights.
std::size_t second_cohort_size(const ViewFiles& views, const std::string& config_path) {
  // For a single cohort the configuration may lack the highlight member, so return before it is
  // read.
  if (!views.comparison.two_cohorts()) return 0;
  const Json& highlighted = views.config.at("highlight").at("samples");
  const std::vector<std::string>& samples = views.heatmap.samples;
  // The length test guards the subtraction in the loop, which would wrap if more samples were
  // highlighted than exist. With 5 samples and 2 highlighted, entries 0 and 1 are compared with
  // samples 3 and 4. An empty list matches and gives 0, which leaves every sample in the first
  // cohort.
  bool matches = highlighted.size() <= samples.size();
  for (std::size_t i = 0; matches && i < highlighted.size(); ++i) {
    matches = highlighted[i] == samples[samples.size() - highlighted.size() + i];
  }
  if (!matches) {
    throw Error("viewer configuration '" + config_path + "' is not of the comparison " +
                comparison_text(views.comparison) +
                ": its highlighted samples are not the last samples of the heat-map data");
  }
  return highlighted.size();
}

// Needs cohort_of_sample to be filled. For a single cohort names has one entry, and every index is
// 0 because second_cohort_size returned 0.
void check_sets(const ViewFiles& views, const std::string& heatmap_path) {
  const std::vector<std::string> names = views.comparison.set_names();
  for (std::size_t i = 0; i < views.heatmap.samples.size(); ++i) {
    const std::string& expected = names[views.cohort_of_sample[i]];
    if (views.heatmap.sets[i] != expected) {
      throw Error("heat-map data '" + heatmap_path + "' is not of the comparison " +
                  comparison_text(views.comparison) + ": the sample " +
                  quoted_excerpt(views.heatmap.samples[i]) + " has the set " +
                  quoted_excerpt(views.heatmap.sets[i]) + " where " + quoted_excerpt(expected) +
                  " is expected");
    }
  }
}

// The cluster panel is coloured by the clusters in the order of their first appearance.
void check_cluster_colours(const ViewFiles& views, const std::string& config_path) {
  Json expected = Json::array();
  std::unordered_set<std::string_view> seen;
  for (const std::string& cluster : views.heatmap.clusters) {
    // Clusters that run x, y, x, z give the colours of x, y and z, one each.
    if (!seen.insert(cluster).second) continue;
    const char* colour = cluster_colour(cluster);
    // A null pointer must not reach the JSON string. The entry is still added, so that the colours
    // after it keep their positions.
    expected.push_back(colour != nullptr ? colour : "");
  }
  // The arrays are compared whole, so a missing, additional or reordered colour fails. read_config
  // has already confirmed that the panel and its colors exist.
  if (views.config.at(std::string(viewer_panels_member)).at(cluster_panel_position).at("colors") !=
      expected) {
    throw Error("viewer configuration '" + config_path + "' is not of the comparison " +
                comparison_text(views.comparison) +
                ": the colours of its Cluster panel do not follow the clusters of the heat-map "
                "data");
  }
}

std::size_t length_of(const Json& trace, const char* name, const std::string& where) {
  const Json& values = member(trace, name, where);
  if (!values.is_array()) throw Error(where + ": " + name + " is not an array");
  return values.size();
}

// One trace per cluster and cohort, named after them, whose points are exactly the samples of the
// predictions table in that cluster and cohort.
void check_figure(const ViewFiles& views, const std::string& figure_path) {
  const std::string where = "scatter figure '" + figure_path + "'";
  const Json& traces = views.figure.at("data");
  const std::vector<std::string> names = views.comparison.display_names();
  // One cohort needs 5 traces, two need 10. This count also keeps the index into cluster_labels
  // between 0 and 4 in the loop below.
  if (traces.size() != 5 * names.size()) {
    throw Error(where + " is not of the comparison " + comparison_text(views.comparison) + ": " +
                std::to_string(traces.size()) + " traces where it has " +
                std::to_string(5 * names.size()));
  }
  // Two lookups by sample name: position leads to the cohort and the drawn mark, table_row to the
  // predicted cluster.
  const auto position = label_positions(views.heatmap.samples);
  const auto table_row = label_positions(views.predictions.row_labels());
  const std::size_t cluster_column = views.predictions.column_position(predicted_cluster_column);
  std::vector<bool> drawn(views.heatmap.samples.size(), false);
  for (std::size_t t = 0; t < traces.size(); ++t) {
    // The traces run cluster by cluster, with the cohorts side by side within each. With two
    // cohorts, trace index 3 is cluster_labels[1] with names[1], and index 4 is cluster_labels[2]
    // with names[0].
    const std::string cluster = cluster_labels[t / names.size()];
    const std::size_t cohort = t % names.size();
    const std::string name = cluster + " " + names[cohort];
    const std::string trace_where = where + ": trace " + std::to_string(t + 1);
    const Json& trace = traces[t];
    if (!trace.is_object() || trace.value("name", Json()) != name) {
      throw Error(where + " is not of the comparison " + comparison_text(views.comparison) +
                  ": trace " + std::to_string(t + 1) + " is not named " + quoted_excerpt(name));
    }
    // Each point takes one entry from each of the three arrays, so they must be equally long.
    const std::size_t points = length_of(trace, "text", trace_where);
    if (length_of(trace, "x", trace_where) != points ||
        length_of(trace, "y", trace_where) != points) {
      throw Error(trace_where + ": x, y and text differ in length");
    }
    for (const Json& text : trace.at("text")) {
      // An entry that is not a JSON string is looked up by its dumped form, so the number 12
      // stands for a sample named 12.
      const std::string sample = text.is_string() ? text.get<std::string>() : text.dump();
      const auto found = position.find(sample);
      const std::string mismatch =
          where + " does not match the predictions table '" + views.predictions_path + "': ";
      if (found == position.end()) {
        throw Error(mismatch + "the sample " + quoted_excerpt(sample) + " is in the figure only");
      }
      // This lookup cannot miss: the sample is in the heat map, and check_samples_match has shown
      // that each of those is in the table.
      const std::size_t row = table_row.at(sample);
      const Cell predicted = views.predictions.cell(row, cluster_column);
      // The cohort comes from the heat map's order, the cluster from the table, and drawn catches
      // a repeat within this trace or from an earlier one.
      if (views.cohort_of_sample[found->second] != cohort || predicted.text != cluster ||
          drawn[found->second]) {
        throw Error(mismatch + "the sample " + quoted_excerpt(sample) + " is not in " + name +
                    " there, or drawn twice");
      }
      drawn[found->second] = true;
    }
  }
  // The loop above shows that no point is wrong or repeated; this one shows that no sample was
  // left out.
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    if (!drawn[i]) {
      throw Error(where + " does not match the predictions table '" + views.predictions_path +
                  "': the sample " + quoted_excerpt(views.heatmap.samples[i]) +
                  " is not in the figure");
    }
  }
}

}  // namespace

bool Comparison::two_cohorts() const { return cohort2 != no_second_cohort; }

// Only one "2" goes: a second cohort "x22" is shown as "x2". The first cohort keeps its name even
// if that ends in "2", unlike in set_names.
std::vector<std::string> Comparison::display_names() const {
  if (!two_cohorts()) return {cohort1};
  std::string second = cohort2;
  if (second.ends_with('2')) second.pop_back();
  return {cohort1, second};
}

std::vector<std::string> Comparison::set_names() const {
  if (!two_cohorts()) return {without_trailing_two(cohort1)};
  return {without_trailing_two(cohort1), without_trailing_two(cohort2)};
}

// The cohort names become part of the file paths, so both are checked before view_paths runs. The
// checks receive views while it is still being filled, and each may read only what has been set by
// then.
ViewFiles read_view_files(const std::string& user_data_path, const Comparison& comparison) {
  check_cohort_argument(comparison.cohort1);
  check_cohort_argument(comparison.cohort2);
  const ViewPaths paths = view_paths(user_data_path, comparison.cohort1, comparison.cohort2);
  ViewFiles views;
  views.comparison = comparison;
  views.predictions_path = paths.predictions;
  views.predictions_text = read_view(paths.predictions, "predictions table");
  views.predictions = read_predictions(paths.predictions, views.predictions_text);
  views.heatmap = parse_heatmap(read_view(paths.heatmap, "heat-map data"), paths.heatmap);
  views.config_path = paths.config;
  views.config = read_config(paths.config, read_view(paths.config, "viewer configuration"),
                             comparison.two_cohorts());
  views.figure =
      read_figure(paths.figure, read_view(paths.figure, "scatter figure"), views.figure_text);

  // Order matters from here on: check_sets and check_figure read cohort_of_sample, which needs the
  // size of the second cohort, and check_figure also relies on the samples having been matched.
  check_samples_match(views, paths.heatmap);
  const std::size_t second = second_cohort_size(views, paths.config);
  // With 5 samples and a second cohort of 2 the result is 0, 0, 0, 1, 1. The subtraction cannot
  // wrap, because second_cohort_size refuses a list longer than the samples.
  views.cohort_of_sample.assign(views.heatmap.samples.size(), 0);
  for (std::size_t i = views.heatmap.samples.size() - second; i < views.heatmap.samples.size();
       ++i) {
    views.cohort_of_sample[i] = 1;
  }
  check_sets(views, paths.heatmap);
  check_cluster_colours(views, paths.config);
  check_figure(views, paths.figure);
  return views;
}

}  // namespace quorvi::report
