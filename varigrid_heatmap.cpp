// The heat-map data: the joined matrix recoded for the viewer, with each feature's q-value and
// each sample's annotations, written as text in pieces.
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "cohorts.hpp"
#include "common/error.hpp"
#include "common/number_format.hpp"
#include "common/where.hpp"
#include "json_io/layout_writer.hpp"
#include "layout/annotation_rows.hpp"
#include "layout/heatmap_names.hpp"
#include "layout/roots.hpp"
#include "table/tsv.hpp"
#include "varigrid_utils.hpp"

namespace quorvi {

namespace {

// Why a feature cell has no alteration state, in the words of the reduction, which has read every
// cell before and refuses such a cell first.
[[noreturn]] void refuse_state(const LabelledTable& gsm, std::size_t row, std::size_t column) {
  const std::string place = cell_location(gsm, row, column);
  switch (gsm.kind(row, column)) {
    case CellKind::Missing:
      throw Error(where_what(place, "empty cell where a number is required"));
    case CellKind::Text:
      throw Error(where_what(place, quoted_excerpt(gsm.text(row, column)) + " is not a number"));
    case CellKind::Number:
      break;
  }
  const double value = gsm.number(row, column);
  if (!std::isfinite(value)) throw Error(where_what(place, "not a finite number"));
  throw Error(where_what(place, format_real(value) + " is beyond the range of a 64-bit integer"));
}

// The state of a feature cell as the reduction sees it: the value truncated toward zero.
std::int64_t integer_state(const LabelledTable& gsm, std::size_t row, std::size_t column) {
  if (gsm.kind(row, column) == CellKind::Number) {
    if (const std::optional<std::int64_t> state = truncated_integer(gsm.number(row, column))) {
      return *state;
    }
  }
  refuse_state(gsm, row, column);
}

// Gains and losses get codes of their own so that the viewer can colour them apart from point
// mutations; a label with both texts is recoded as a gain and then as a loss, which leaves only
// its zeros.
std::optional<std::int64_t> recode(std::optional<std::int64_t> state, bool gain, bool loss) {
  const auto code = [](std::optional<std::int64_t> s, std::int64_t one,
                       std::int64_t two) -> std::optional<std::int64_t> {
    if (s == 0) return 0;
    if (s == 1) return one;
    if (s == 2) return two;
    return std::nullopt;
  };
  if (gain) state = code(state, 4, 5);
  if (loss) state = code(state, 6, 7);
  return state;
}

// A number cell that may be empty; an infinite one would make the heat-map data unreadable as JSON
// ("inf" or "1e999" in a table), and a text is refused, each named at place(), which is only
// formed for a message.
template <typename Place>
std::optional<double> finite_or_missing(const LabelledTable& table, std::size_t row,
                                        std::size_t column, const Place& place) {
  switch (table.kind(row, column)) {
    case CellKind::Missing:
      return std::nullopt;
    case CellKind::Number:
      if (!std::isfinite(table.number(row, column))) {
        throw Error(where_what(place(), "not a finite number"));
      }
      return table.number(row, column);
    case CellKind::Text:
      break;
  }
  throw Error(where_what(place(), quoted_excerpt(table.text(row, column)) + " is not a number"));
}

std::vector<std::optional<double>> q_values_of(const LabelledTable& gsm,
                                               const std::string& resources_path) {
  const std::string path = q_value_table_path(resources_path);
  const LabelledTable table = read_tsv(path);
  const std::optional<std::size_t> q = table.find_column("q");
  if (!q) throw Error("q-value table '" + path + "' has no column 'q'");

  const auto q_cell = [&](std::size_t row) {
    return cell_location(table, row, *q, "q-value table " + quoted_path(path));
  };

  std::unordered_map<std::string_view, std::size_t> position;
  std::unordered_map<std::string_view, std::size_t> occurrences;
  for (std::size_t row = 0; row < table.rows(); ++row) {
    position.emplace(table.row_labels()[row], row);
    ++occurrences[table.row_labels()[row]];
  }
  // Every feature without a q-value at once, so that a matrix with extra rows is fixed in one go.
  std::vector<std::string> lacking;
  for (const std::string& feature : gsm.row_labels()) {
    if (!position.contains(feature)) lacking.push_back(feature);
  }
  if (lacking.size() == 1) {
    throw Error("q-value table '" + path + "' has no row for feature " + quoted_labels(lacking));
  }
  if (!lacking.empty()) {
    throw Error("q-value table '" + path + "' has no row for the " +
                std::to_string(lacking.size()) + " features " + quoted_labels(lacking));
  }
  std::vector<std::optional<double>> values;
  values.reserve(gsm.rows());
  for (const std::string& feature : gsm.row_labels()) {
    const auto found = position.find(feature);
    if (occurrences[feature] > 1) {
      throw Error("q-value table '" + path + "' holds feature " + quoted_excerpt(feature) +
                  " more than once");
    }
    values.push_back(
        finite_or_missing(table, found->second, *q, [&] { return q_cell(found->second); }));
  }
  return values;
}

// A cluster or set cell bound for the heat-map data; an infinite number has no JSON form.
Cell annotation_cell(const LabelledTable& sample_clusters, std::size_t row, std::size_t column) {
  if (sample_clusters.kind(row, column) == CellKind::Number &&
      !std::isfinite(sample_clusters.number(row, column))) {
    throw Error(where_what(cell_location(sample_clusters, row, column), "not a finite number"));
  }
  return sample_clusters.cell(row, column);
}

// The JSON forms of the names and texts that the heat-map data repeats for every sample, each
// escaped once.
struct RepeatedTexts {
  explicit RepeatedTexts(const HeatmapData& heatmap)
      : row_names(heatmap.rows), annotation_names(heatmap_annotation_rows) {}

  // A cluster or set cell; their few texts are escaped once each.
  void append_cell(std::string& out, const Cell& cell) {
    switch (cell.kind) {
      case CellKind::Number:
        append_json_real(out, cell.number);
        return;
      case CellKind::Text: {
        auto [slot, inserted] = cells.try_emplace(cell.text);
        if (inserted) slot->second = json_string(cell.text);
        out += slot->second;
        return;
      }
      case CellKind::Missing:
        out += na;
        return;
    }
  }

  void append_optional_real(std::string& out, const std::optional<double>& value) const {
    if (value) {
      append_json_real(out, *value);
    } else {
      out += na;
    }
  }

  JsonLayoutWriter::RepeatedNames row_names;
  JsonLayoutWriter::RepeatedNames annotation_names;
  std::unordered_map<std::string, std::string> cells;
  const std::string na = json_string("NA");
};

// One sample's object: its feature cells, then its annotations in the order of the annotation
// rows.
static_assert(heatmap_annotation_rows[0] == std::string_view(cluster_row_label) &&
              heatmap_annotation_rows[1] == std::string_view(confidence_row_label) &&
              heatmap_annotation_rows[2] == std::string_view(set_row_label));
void write_sample(JsonLayoutWriter& writer, const HeatmapData& heatmap, std::size_t column,
                  RepeatedTexts& texts) {
  writer.begin_object();
  // The feature cells are nearly all of the file.
  const std::size_t first = column * heatmap.rows.size();
  const std::uint8_t* const missing = heatmap.state_missing.data() + first;
  const std::int64_t* const states = heatmap.states.data() + first;
  const std::string_view na = texts.na;
  writer.members(texts.row_names, [=](std::size_t row, std::string& out) {
    if (missing[row]) {
      out.append(na);
    } else {
      append_json_integer(out, states[row]);
    }
  });
  writer.members(texts.annotation_names, [&](std::size_t annotation, std::string& out) {
    if (annotation == 0) texts.append_cell(out, heatmap.cluster[column]);
    if (annotation == 1) texts.append_optional_real(out, heatmap.confidence[column]);
    if (annotation == 2) texts.append_cell(out, heatmap.set[column]);
  });
  writer.end_object();
}

// The column all_q: each feature's q-value, and "NA" for the annotations.
void write_q_values(JsonLayoutWriter& writer, const HeatmapData& heatmap, RepeatedTexts& texts) {
  writer.name(heatmap_q_column);
  writer.begin_object();
  writer.members(texts.row_names, [&](std::size_t row, std::string& out) {
    texts.append_optional_real(out, heatmap.q_values[row]);
  });
  writer.members(texts.annotation_names, [&](std::size_t, std::string& out) { out += texts.na; });
  writer.end_object();
}

}  // namespace

HeatmapData build_heatmap_data(const LabelledTable& gsm, const LabelledTable& sample_clusters,
                               const std::string& resources_path) {
  HeatmapData heatmap;
  heatmap.samples = gsm.column_labels();
  const std::size_t n_rows = gsm.rows();
  const std::size_t n_samples = gsm.columns();

  heatmap.states.resize(n_rows * n_samples);
  heatmap.state_missing.assign(n_rows * n_samples, 0);
  for (std::size_t row = 0; row < n_rows; ++row) {
    for (std::size_t column = 0; column < n_samples; ++column) {
      heatmap.states[column * n_rows + row] = integer_state(gsm, row, column);
    }
  }
  heatmap.q_values = q_values_of(gsm, resources_path);
  for (std::size_t row = 0; row < n_rows; ++row) {
    const std::string& label = gsm.row_labels()[row];
    const bool gain = label.find(".AMP") != std::string::npos;
    const bool loss = label.find(".DEL") != std::string::npos;
    heatmap.rows.push_back(std::string(heatmap_feature_prefix) + label);
    if (!gain && !loss) continue;
    for (std::size_t column = 0; column < n_samples; ++column) {
      const std::size_t at = column * n_rows + row;
      const std::optional<std::int64_t> code = recode(heatmap.states[at], gain, loss);
      heatmap.states[at] = code.value_or(0);
      heatmap.state_missing[at] = code ? 0 : 1;
    }
  }

  const std::size_t cluster_row = sample_clusters.row_position(cluster_row_label);
  const std::size_t confidence_row = sample_clusters.row_position(confidence_row_label);
  const std::size_t set_row = sample_clusters.row_position(set_row_label);
  const auto annotation_column = label_positions(sample_clusters.column_labels());
  heatmap.cluster.resize(n_samples);
  heatmap.confidence.resize(n_samples);
  heatmap.set.resize(n_samples);
  for (std::size_t column = 0; column < n_samples; ++column) {
    const auto found = annotation_column.find(heatmap.samples[column]);
    if (found == annotation_column.end()) continue;
    const std::size_t at = found->second;
    heatmap.cluster[column] = annotation_cell(sample_clusters, cluster_row, at);
    heatmap.set[column] = annotation_cell(sample_clusters, set_row, at);
    const std::optional<double> confidence =
        finite_or_missing(sample_clusters, confidence_row, at,
                          [&] { return cell_location(sample_clusters, confidence_row, at); });
    if (confidence) heatmap.confidence[column] = round_half_even(*confidence, 3);
  }
  return heatmap;
}

void stream_heatmap_json(const HeatmapData& heatmap,
                         const std::function<void(std::string_view)>& write) {
  RepeatedTexts texts(heatmap);
  // The text goes out a piece at a time once it passes kPiece, after a sample's object.
  constexpr std::size_t kPiece = std::size_t(1) << 20;
  std::string out;
  out.reserve(kPiece + (heatmap.rows.size() + 5) * 64);
  JsonLayoutWriter writer(out);
  writer.begin_object();
  writer.name(heatmap_data_member);
  writer.begin_object();
  for (std::size_t column = 0; column < heatmap.samples.size(); ++column) {
    writer.name(heatmap.samples[column]);
    write_sample(writer, heatmap, column, texts);
    if (out.size() >= kPiece) {
      write(out);
      out.clear();
    }
  }
  write_q_values(writer, heatmap, texts);
  writer.end_object();

  writer.name(heatmap_samples_member);
  writer.begin_array();
  for (const std::string& sample : heatmap.samples) writer.string(sample);
  writer.string(heatmap_q_column);
  writer.end_array();

  writer.name(heatmap_sets_member);
  writer.begin_array();
  for (const std::string& row : heatmap.rows) writer.string(row);
  for (std::string_view annotation : heatmap_annotation_rows) writer.string(annotation);
  writer.end_array();
  writer.end_object();
  write(out);
}

// The tree is read back from the streamed text, so that the layout of the heat-map data has one
// writer; the program itself only ever streams it.
Json format_varigrid_json(const LabelledTable& gsm, const LabelledTable& sample_clusters,
                          const std::string& resources_path) {
  std::string text;
  stream_heatmap_json(build_heatmap_data(gsm, sample_clusters, resources_path),
                      [&](std::string_view piece) { text += piece; });
  return parse_json(text, "heat-map data");
}

}  // namespace quorvi
