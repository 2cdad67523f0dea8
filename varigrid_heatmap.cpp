// The heat-map data: the joined matrix recoded for the viewer, with each feature's q-value and
// each sample's annotations, written as text in pieces.
#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "cohorts.hpp"
#include "common/error.hpp"
#include "common/files.hpp"
#include "common/number_format.hpp"
#include "common/where.hpp"
#include "json_io/token_writer.hpp"
#include "paths/annotation_rows.hpp"
#include "paths/heatmap_names.hpp"
#include "paths/roots.hpp"
#include "table/cell_rules.hpp"
#include "table/tsv.hpp"
#include "varigrid_utils.hpp"

namespace quorvi {

namespace {

// Gains and losses get codes of their own (see heatmap_gain_codes); a label with both texts is
// recoded as a gain and then as a loss, which leaves only its zeros.
std::optional<std::int64_t> recode(std::optional<std::int64_t> state, bool gain, bool loss) {
  const auto code = [](std::optional<std::int64_t> s,
                       const std::array<std::int64_t, 3>& codes) -> std::optional<std::int64_t> {
    if (s && *s >= 0 && *s < std::int64_t(codes.size())) return codes[std::size_t(*s)];
    return std::nullopt;
  };
  if (gain) state = code(state, heatmap_gain_codes);
  if (loss) state = code(state, heatmap_loss_codes);
  return state;
}

// What a feature's states become: themselves, or for a gain or loss their codes (see recode),
// formed once per feature for the states 0 to 2; any other state of such a feature has no value.
struct Recoding {
  bool recoded = false;
  std::array<std::int64_t, 3> codes = {};
  std::array<std::uint8_t, 3> missing = {};
};

Recoding recoding_of(const std::string& label) {
  const bool gain = label.find(".AMP") != std::string::npos;
  const bool loss = label.find(".DEL") != std::string::npos;
  Recoding recoding;
  recoding.recoded = gain || loss;
  for (std::int64_t state = 0; state < 3; ++state) {
    const std::optional<std::int64_t> code = recode(state, gain, loss);
    recoding.codes[std::size_t(state)] = code.value_or(0);
    recoding.missing[std::size_t(state)] = code ? 0 : 1;
  }
  return recoding;
}

// A small finite number, nearly every cell of a matrix, is its own state once truncated; any
// other cell takes alteration_state's full look, which refuses it where it holds no state.
std::int64_t state_of(const LabelledTable& gsm, std::size_t row, std::size_t column, CellKind kind,
                      double value) {
  if (kind == CellKind::Number && std::fabs(value) < 1e18) return static_cast<std::int64_t>(value);
  return alteration_state(gsm, row, column);
}

// Every cell must hold a state. Looked at in the table's order, so that of several bad cells the
// message names the first row by row.
void refuse_cells_without_state(const LabelledTable& gsm) {
  for (std::size_t row = 0; row < gsm.rows(); ++row) {
    const CellKind* kinds = gsm.row_kinds(row);
    const double* values = gsm.row_values(row);
    for (std::size_t column = 0; column < gsm.columns(); ++column)
      state_of(gsm, row, column, kinds[column], values[column]);
  }
}

// The states sample-major, as the writer reads them, from a matrix stored feature-major and
// already checked. The transposition runs in tiles of samples, so that each feature row is read
// in runs and the writes of a tile stay within a few cache lines; cell by cell through the
// accessors it took a third of a second at 50,000 samples.
void fill_states(const LabelledTable& gsm, const std::vector<Recoding>& recodings,
                 HeatmapData& heatmap) {
  const std::size_t n_rows = gsm.rows();
  const std::size_t n_samples = gsm.columns();
  heatmap.states.resize(n_rows * n_samples);
  heatmap.state_missing.assign(n_rows * n_samples, 0);
  std::int64_t* const states = heatmap.states.data();
  std::uint8_t* const missing = heatmap.state_missing.data();
  constexpr std::size_t kTile = 64;
  for (std::size_t first = 0; first < n_samples; first += kTile) {
    const std::size_t end = std::min(first + kTile, n_samples);
    for (std::size_t row = 0; row < n_rows; ++row) {
      const CellKind* const kinds = gsm.row_kinds(row);
      const double* const values = gsm.row_values(row);
      const Recoding& recoding = recodings[row];
      for (std::size_t column = first; column < end; ++column) {
        const std::size_t at = column * n_rows + row;
        const std::int64_t state = state_of(gsm, row, column, kinds[column], values[column]);
        if (!recoding.recoded) {
          states[at] = state;
        } else if (state >= 0 && state < 3) {
          states[at] = recoding.codes[std::size_t(state)];
          missing[at] = recoding.missing[std::size_t(state)];
        } else {
          missing[at] = 1;
        }
      }
    }
  }
}

// A number cell that may be empty; an infinite one would make the heat-map data unreadable as JSON
// ("inf" or "1e999" in a table), and a text is refused, each named at place(), which is only
// formed for a message.
template <typename Place>
std::optional<double> finite_or_missing(const LabelledTable& table, std::size_t row,
                                        std::size_t column, const Place& place) {
  if (table.kind(row, column) == CellKind::Missing) return std::nullopt;
  if (const std::optional<std::string> why = why_no_finite_number(table, row, column)) {
    throw Error(where_what(place(), *why));
  }
  return table.number(row, column);
}

std::vector<std::optional<double>> q_values_of(const LabelledTable& gsm,
                                               const std::string& resources_path) {
  const std::string path = q_value_table_path(resources_path);
  const LabelledTable table = parse_tsv(read_file(path), {.source_name = path});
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
    throw Error(where_what(cell_location(sample_clusters, row, column), not_a_finite_number));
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

  JsonTokenWriter::RepeatedNames row_names;
  JsonTokenWriter::RepeatedNames annotation_names;
  std::unordered_map<std::string, std::string> cells;
  const std::string na = json_string(heatmap_no_value);
};

// One sample's object: its feature cells, then its annotations in the order of the annotation
// rows.
static_assert(heatmap_annotation_rows[0] == std::string_view(cluster_row_label) &&
              heatmap_annotation_rows[1] == std::string_view(confidence_row_label) &&
              heatmap_annotation_rows[2] == std::string_view(set_row_label));
void write_sample(JsonTokenWriter& writer, const HeatmapData& heatmap, std::size_t column,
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
void write_q_values(JsonTokenWriter& writer, const HeatmapData& heatmap, RepeatedTexts& texts) {
  writer.name(heatmap_q_column);
  writer.begin_object();
  writer.members(texts.row_names, [&](std::size_t row, std::string& out) {
    texts.append_optional_real(out, heatmap.q_values[row]);
  });
  writer.members(texts.annotation_names, [&](std::size_t, std::string& out) { out += texts.na; });
  writer.end_object();
}

}  // namespace

HeatmapData format_varigrid_json(const LabelledTable& gsm, const LabelledTable& sample_clusters,
                                 const std::string& resources_path) {
  HeatmapData heatmap;
  heatmap.samples = gsm.column_labels();
  const std::size_t n_samples = gsm.columns();

  refuse_cells_without_state(gsm);
  heatmap.q_values = q_values_of(gsm, resources_path);
  std::vector<Recoding> recodings;
  for (const std::string& label : gsm.row_labels()) {
    heatmap.rows.push_back(std::string(heatmap_feature_prefix) + label);
    recodings.push_back(recoding_of(label));
  }
  fill_states(gsm, recodings, heatmap);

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
  JsonTokenWriter writer(out);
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

}  // namespace quorvi
