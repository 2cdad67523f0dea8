// The viewer configuration: the resources' template edited for one comparison, and the checks of
// the clusters that its cluster panel colours.
#include <cmath>
#include <string>
#include <string_view>

#include "common/clusters.hpp"
#include "common/error.hpp"
#include "common/number_format.hpp"
#include "paths/annotation_rows.hpp"
#include "paths/roots.hpp"
#include "paths/viewer_panels.hpp"
#include "varigrid_utils.hpp"

namespace quorvi {

namespace {

// Text of a cluster or set cell for a message.
std::string cell_text(const Cell& cell) {
  if (cell.kind == CellKind::Text) return cell.text;
  if (cell.kind == CellKind::Number) return format_real(cell.number);
  return "";
}

}  // namespace

std::vector<std::optional<std::string>> cluster_order(const LabelledTable& sample_clusters) {
  const std::size_t row = sample_clusters.row_position(cluster_row_label);
  std::vector<std::optional<std::string>> order;
  for (std::size_t column = 0; column < sample_clusters.columns(); ++column) {
    const Cell cell = sample_clusters.cell(row, column);
    std::optional<std::string> label;
    if (!cell.is_missing()) label = cell_text(cell);
    bool seen = false;
    for (const auto& known : order) seen = seen || known == label;
    if (!seen) order.push_back(std::move(label));
  }
  return order;
}

void check_sample_clusters(const LabelledTable& sample_clusters) {
  const std::size_t cluster_row = sample_clusters.row_position(cluster_row_label);
  const std::optional<std::size_t> set_row = sample_clusters.find_row(set_row_label);
  for (std::size_t column = 0; column < sample_clusters.columns(); ++column) {
    const Cell cell = sample_clusters.cell(cluster_row, column);
    if (cell.kind == CellKind::Text && cluster_colour(cell.text) != nullptr) continue;
    std::string sample = "sample " + quoted_excerpt(sample_clusters.column_labels()[column]);
    if (set_row && !sample_clusters.cell(*set_row, column).is_missing()) {
      sample += " of cohort " + quoted_excerpt(cell_text(sample_clusters.cell(*set_row, column)));
    }
    if (cell.is_missing()) {
      throw Error(sample + " has no classification, so the cluster panel has no colour for it");
    }
    throw Error(sample + " has the cluster label " + quoted_excerpt(cell_text(cell)) +
                ", which has no colour (C1 to C5)");
  }
}

namespace {

// The members of the template that the configuration requires, removes or edits, and the names
// that its panels and initial sort share.
constexpr const char* samples_to_highlight_member = "samplesToHighlight";
constexpr const char* highlight_color_member = "highlightColor";
const std::string panels_member(viewer_panels_member);

const Json& template_member(const Json& config, const std::string& name, const std::string& path) {
  const auto found = config.find(name);
  if (found == config.end()) {
    throw Error("viewer template '" + path + "' has no member " + quoted_excerpt(name));
  }
  return *found;
}

// The template as read, checked for what the configuration needs of it.
Json read_viewer_template(const std::string& path) {
  Json config = read_json_file(path);
  if (!config.is_object()) throw Error("viewer template '" + path + "' is not a JSON object");
  template_member(config, samples_to_highlight_member, path);
  template_member(config, highlight_color_member, path);
  const Json& panels = template_member(config, panels_member, path);
  if (!panels.is_array()) {
    throw Error("viewer template '" + path + "': member 'panels' is not an array");
  }
  if (panels.size() < 2) {
    throw Error("viewer template '" + path +
                "': member 'panels' needs the cluster panel and at least one more, but holds " +
                std::to_string(panels.size()));
  }
  for (std::size_t i = 0; i < panels.size(); ++i) {
    if (!panels[i].is_object()) {
      throw Error("viewer template '" + path + "': panels[" + std::to_string(i) +
                  "] is not an object");
    }
  }
  return config;
}

// A member's place for a message: names after points, array positions in brackets.
std::string member_path(const std::string& parent, const std::string& name) {
  return parent.empty() ? excerpt(name) : parent + "." + excerpt(name);
}

// The configuration is read by the viewer in a browser, whose JSON reader takes no NaN or
// Infinity; a template that holds one (or a number beyond a double's range, which reads as
// infinite) would pass it on as a bare token and make the whole file unreadable there.
void refuse_non_finite_numbers(const Json& value, const std::string& path,
                               const std::string& template_path) {
  if (value.is_number_float() && !std::isfinite(value.get<double>())) {
    throw Error("viewer template '" + template_path + "': member '" + path +
                "' is not a finite number (NaN, Infinity or beyond the range of a double), "
                "which no browser reads in the viewer configuration");
  }
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      refuse_non_finite_numbers(member, member_path(path, name), template_path);
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      refuse_non_finite_numbers(value[i], path + "[" + std::to_string(i) + "]", template_path);
    }
  }
}

// The cluster panel's colours, one for each cluster in the order given.
Json cluster_panel_colours(const std::vector<std::optional<std::string>>& cluster_order) {
  Json colours = Json::array();
  for (const std::optional<std::string>& label : cluster_order) {
    const char* colour = label ? cluster_colour(*label) : nullptr;
    if (colour == nullptr) {
      throw Error(label ? "cluster label " + quoted_excerpt(*label) + " has no colour (C1 to C5)"
                        : std::string("a sample without a cluster label has no colour"));
    }
    colours.push_back(colour);
  }
  return colours;
}

Json highlight(const LabelledTable& second_gsm) {
  Json highlight = Json::object();
  highlight["color"] = "#fdffde";
  highlight["samples"] = Json(second_gsm.column_labels());
  return highlight;
}

Json set_panel() {
  Json panel = Json::object();
  panel["type"] = "strip";
  panel["id"] = set_panel_name;
  panel["label"] = set_panel_name;
  panel["dataPrefix"] = set_row_label;
  panel["row"] = 1;
  panel["colors"] = Json::array({"#000000", "#f5f242"});
  panel["plots"] = Json::object();
  panel["plots"]["center"] = Json::object();
  panel["plots"]["center"]["yAxisTitle"] = set_panel_name;
  panel["displayLegend"] = true;
  return panel;
}

Json confidence_panel() {
  Json panel = Json::object();
  panel["type"] = "continuousstrip";
  panel["id"] = confidence_panel_name;
  panel["label"] = confidence_panel_name;
  panel["dataPrefix"] = confidence_row_label;
  panel["row"] = 2;
  panel["colors"] = Json::array({"#ff1900", "#00fa08"});
  Json center = Json::object();
  center["yAxisTitle"] = confidence_panel_name;
  center["dataOptions"] = Json::object();
  center["dataOptions"]["colorRange"] = Json::object();
  center["dataOptions"]["colorRange"]["min"] = 0.2;
  center["dataOptions"]["colorRange"]["max"] = 1.0;
  panel["plots"] = Json::object();
  panel["plots"]["center"] = std::move(center);
  panel["displayLegend"] = true;
  return panel;
}

Json sort_key(std::string_view panel, int order) {
  Json key = Json::object();
  key["panel"] = panel;
  key["order"] = order;
  return key;
}

}  // namespace

// The panels are the one part of the template known by position (paths/viewer_panels.hpp).
// Everything else is found by its member name.
Json format_varigrid_config(const std::string& resources_path,
                            const std::vector<std::optional<std::string>>& cluster_order,
                            const LabelledTable* second_gsm) {
  const std::string template_path = viewer_template_path(resources_path);
  Json config = read_viewer_template(template_path);
  Json colours = cluster_panel_colours(cluster_order);

  if (second_gsm != nullptr) config["highlight"] = highlight(*second_gsm);
  config.erase(samples_to_highlight_member);
  config.erase(highlight_color_member);

  Json& panels = config[panels_member];
  Json& cluster_panel = panels[cluster_panel_position];
  cluster_panel["label"] = cluster_panel_name;
  cluster_panel["colors"] = std::move(colours);
  // The template's second panel, in the layout's row after the inserted two.
  panels[cluster_panel_position + 1]["row"] = 3;
  for (Json& panel : panels) panel["displayLegend"] = true;
  cluster_panel["displayLegend"] = false;

  config["autoAddPadding"] = true;
  config["initialSort"] = Json::array({sort_key(cluster_panel_name, 1), sort_key(set_panel_name, 1),
                                       sort_key(confidence_panel_name, -1)});
  // What remains of the template's own, checked while its panels still stand where the template
  // has them, so that a message names the member as the template does. The inserted panels hold
  // their legends already.
  refuse_non_finite_numbers(config, "", template_path);
  static_assert(set_panel_position == cluster_panel_position + 1 &&
                confidence_panel_position == set_panel_position + 1);
  panels.insert(panels.begin() + set_panel_position, {set_panel(), confidence_panel()});
  return config;
}

}  // namespace quorvi
