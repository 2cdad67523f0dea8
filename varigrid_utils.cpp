/*
 * Gathers the joined matrix, the sample annotations and the q-value table into heat-map data,
 * writes that data as JSON, and adapts the viewer template to the samples at hand.
 * build_heatmap_data does the checking and recoding and fills flat arrays. heatmap_to_json turns
 * these into a JSON tree, while stream_heatmap_json writes them directly as text in pieces, so a
 * change of members has to be made in both. For the configuration, cluster_order lists the
 * distinct cluster labels and format_varigrid_config turns such a list into colours and panels.
 * Bad input ends in an Error that names the cell, feature, sample or template member concerned.
 */
#include "varigrid_utils.hpp"

#include <array>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "common/clusters.hpp"
#include "common/error.hpp"
#include "common/number_format.hpp"
#include "layout/annotation_rows.hpp"
#include "layout/heatmap_names.hpp"
#include "layout/roots.hpp"
#include "table/tsv.hpp"

namespace quorvi {

namespace {

std::string in_quotes(std::string_view text) { return quoted_excerpt(text); }

std::string feature_cell(const LabelledTable& gsm, std::size_t row, std::size_t column) {
  return "joined matrix: feature " + in_quotes(gsm.row_labels()[row]) + " of sample " +
         in_quotes(gsm.column_labels()[column]);
}

// The state of a feature cell as the reduction sees it: the value truncated toward zero.
std::int64_t integer_state(const LabelledTable& gsm, std::size_t row, std::size_t column) {
  // Missing and text cells throw here, so the code after the switch deals with numbers only.
  switch (gsm.kind(row, column)) {
    case CellKind::Missing:
      throw Error(feature_cell(gsm, row, column) + " has no value");
    case CellKind::Text:
      throw Error(feature_cell(gsm, row, column) +
                  " is not a number: " + in_quotes(gsm.text(row, column)));
    case CellKind::Number:
      break;
  }
  // The fraction is dropped, so 1.9 counts as state 1 and -0.7 as state 0. A number without a
  // 64-bit integer form comes back empty and is refused below rather than cast, since such a cast
  // is undefined in C++.
  const std::optional<std::int64_t> state = truncated_integer(gsm.number(row, column));
  if (!state) {
    throw Error(feature_cell(gsm, row, column) +
                " is not a finite number within the range of a 64-bit integer");
  }
  return *state;
}

// Gains and losses get codes of their own so that the viewer can colour them apart from point
// mutations; a label with both texts is recoded as a gain and then as a loss, which leaves only
// its zeros.
std::optional<std::int64_t> recode(std::optional<std::int64_t> state, bool gain, bool loss) {
  // An empty state compares unequal to 0, 1 and 2, so it stays empty through a second pass. With
  // gain alone, 2 becomes 5. With both flags, 1 becomes 4 in the gain pass, and the loss pass
  // knows no 4 and returns nothing, while 0 stays 0 throughout.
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

// Returns one entry per matrix row, in the matrix's row order, so the result can be indexed by the
// same row as the states. An empty entry means that the table has the feature but its q cell is
// missing; a feature without a row is an error instead.
std::vector<std::optional<double>> q_values_of(const LabelledTable& gsm,
                                               const std::string& resources_path) {
  const std::string path = q_value_table_path(resources_path);
  const LabelledTable table = read_tsv(path);
  const std::optional<std::size_t> q = table.find_column("q");
  if (!q) throw Error("q-value table '" + path + "' has no column 'q'");

  // The keys are views into the table's row labels, so the table has to outlive both maps. emplace
  // keeps the first row of a repeated label, and the separate count is what reveals the repeat.
  std::unordered_map<std::string_view, std::size_t> position;
  std::unordered_map<std::string_view, std::size_t> occurrences;
  for (std::size_t row = 0; row < table.rows(); ++row) {
    position.emplace(table.row_labels()[row], row);
    ++occurrences[table.row_labels()[row]];
  }
  std::vector<std::optional<double>> values;
  values.reserve(gsm.rows());
  for (const std::string& feature : gsm.row_labels()) {
    const auto found = position.find(feature);
    if (found == position.end()) {
      throw Error("q-value table '" + path + "' has no row for feature " + in_quotes(feature));
    }
    // Repeats are refused only for features the matrix holds; a label repeated in the table but
    // absent from the matrix does no harm. The lookup cannot add an entry, because the feature was
    // found above and both maps have the same keys.
    if (occurrences[feature] > 1) {
      throw Error("q-value table '" + path + "' holds feature " + in_quotes(feature) +
                  " more than once");
    }
    switch (table.kind(found->second, *q)) {
      case CellKind::Missing:
        values.emplace_back(std::nullopt);
        break;
      case CellKind::Number:
        // "inf" or "1e999" in the table would make the heat-map data unreadable as JSON.
        if (!std::isfinite(table.number(found->second, *q))) {
          throw Error(cell_location(table, found->second, *q, "q-value table '" + path + "'") +
                      ": not a finite number");
        }
        values.emplace_back(table.number(found->second, *q));
        break;
      case CellKind::Text:
        throw Error("q-value table '" + path + "': the q-value of feature " + in_quotes(feature) +
                    " is not a number: " + in_quotes(table.text(found->second, *q)));
    }
  }
  return values;
}

// A cluster or set cell bound for the heat-map data; an infinite number has no JSON form.
Cell annotation_cell(const LabelledTable& sample_clusters, std::size_t row, std::size_t column) {
  // isfinite is false for NaN as well as for both infinities, so all three are refused. Text and
  // missing cells pass through unchanged.
  if (sample_clusters.kind(row, column) == CellKind::Number &&
      !std::isfinite(sample_clusters.number(row, column))) {
    throw Error(cell_location(sample_clusters, row, column) + ": not a finite number");
  }
  return sample_clusters.cell(row, column);
}

Json cell_json(const Cell& cell) {
  switch (cell.kind) {
    case CellKind::Number:
      return cell.number;
    case CellKind::Text:
      return cell.text;
    case CellKind::Missing:
      break;
  }
  return "NA";
}

Json optional_json(const std::optional<double>& value) {
  if (value) return *value;
  return "NA";
}

// Text of a cluster or set cell for a message.
std::string cell_text(const Cell& cell) {
  if (cell.kind == CellKind::Text) return cell.text;
  if (cell.kind == CellKind::Number) return format_real(cell.number);
  return "";
}

// Streams JSON text in the layout of dump_json, four spaces a level. Texts go through dump_json
// itself so that escaping cannot drift from the writer of the other files.
class IndentedWriter {
 public:
  explicit IndentedWriter(std::string& out) : out_(out) {}

  // The new level has no element yet, so first_ is set and the next call of next() writes no
  // comma.
  void open(char bracket) {
    out_ += bracket;
    ++depth_;
    first_ = true;
  }
  // The depth drops before the line break, so that the bracket lines up with the line that opened
  // it. first_ is cleared because the container just closed is itself an element of its parent,
  // and whatever follows there needs a comma. The break is written even for an empty container;
  // the ones opened below always hold at least one element.
  void close(char bracket) {
    --depth_;
    newline();
    out_ += bracket;
    first_ = false;
  }
  // Starts the next member or element: a comma after the previous one, then its own line.
  void next() {
    if (!first_) out_ += ',';
    newline();
    first_ = false;
  }
  // Takes a name that is already quoted and escaped, and writes no value: the caller appends that
  // to the same string straight afterwards.
  void member(const std::string& escaped_name) {
    next();
    out_ += escaped_name;
    out_ += ": ";
  }
  // For members that were appended to the string without next(): it records that the level is no
  // longer empty, so the following member gets its comma.
  void value_after_member() { first_ = false; }

 private:
  void newline() {
    out_ += '\n';
    out_.append(4 * depth_, ' ');
  }

  std::string& out_;
  std::size_t depth_ = 0;
  bool first_ = true;
};

// The result includes the surrounding quotes, so it can be used as a member name or as a value
// without more work.
std::string escaped(const std::string& text) { return dump_json(Json(text)); }

// One of the file's fixed names as a JSON text; they need no escapes.
std::string quoted(std::string_view name) {
  std::string text = "\"";
  text += name;
  text += '"';
  return text;
}

void append_optional_real(std::string& out, const std::optional<double>& value) {
  if (value) {
    append_real(out, *value);
  } else {
    out += "\"NA\"";
  }
}

}  // namespace

// The result keeps samples in matrix column order and features in matrix row order, and the other
// arrays are indexed to match. The matrix is checked in full before the q-value table is read, so
// a bad cell is reported ahead of any trouble with that table.
HeatmapData build_heatmap_data(const LabelledTable& gsm, const LabelledTable& sample_clusters,
                               const std::string& resources_path) {
  HeatmapData heatmap;
  heatmap.samples = gsm.column_labels();
  const std::size_t n_rows = gsm.rows();
  const std::size_t n_samples = gsm.columns();

  // States are stored sample by sample: with 3 features, feature 1 of sample 2 lies at 2 * 3 + 1 =
  // 7. The writers walk one sample at a time and so read a contiguous run. Both arrays share this
  // index, and state_missing starts as all present because integer_state throws on a cell without
  // a value.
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
    // Features without either text keep their truncated states as they are, including values above
    // 2 or below 0. Only gains and losses can end up with missing states.
    if (!gain && !loss) continue;
    for (std::size_t column = 0; column < n_samples; ++column) {
      const std::size_t at = column * n_rows + row;
      // A state without a code, such as 3 for a gain, is stored as 0 with its missing flag set.
      // That 0 is only a filler, so a reader has to look at state_missing before using states.
      const std::optional<std::int64_t> code = recode(heatmap.states[at], gain, loss);
      heatmap.states[at] = code.value_or(0);
      heatmap.state_missing[at] = code ? 0 : 1;
    }
  }

  const std::size_t cluster_row = sample_clusters.row_position(cluster_row_label);
  const std::size_t confidence_row = sample_clusters.row_position(confidence_row_label);
  const std::size_t set_row = sample_clusters.row_position(set_row_label);
  // Annotations are matched by sample name, not by position, so the two tables may order their
  // samples differently. Annotation columns for samples outside the matrix are never looked up.
  const auto annotation_column = label_positions(sample_clusters.column_labels());
  heatmap.cluster.resize(n_samples);
  heatmap.confidence.resize(n_samples);
  heatmap.set.resize(n_samples);
  for (std::size_t column = 0; column < n_samples; ++column) {
    const auto found = annotation_column.find(heatmap.samples[column]);
    // A sample without annotations is not an error: its entries stay as resize left them, which
    // for the confidence means empty.
    if (found == annotation_column.end()) continue;
    const std::size_t at = found->second;
    heatmap.cluster[column] = annotation_cell(sample_clusters, cluster_row, at);
    heatmap.set[column] = annotation_cell(sample_clusters, set_row, at);
    switch (sample_clusters.kind(confidence_row, at)) {
      case CellKind::Missing:
        break;
      case CellKind::Number:
        if (!std::isfinite(sample_clusters.number(confidence_row, at))) {
          throw Error(cell_location(sample_clusters, confidence_row, at) + ": not a finite number");
        }
        // Only the confidence is rounded, to 3 decimal places; the q-values keep their full
        // precision.
        heatmap.confidence[column] = round_half_even(sample_clusters.number(confidence_row, at), 3);
        break;
      case CellKind::Text:
        throw Error("confidence of sample " + in_quotes(heatmap.samples[column]) +
                    " is not a number: " + in_quotes(sample_clusters.text(confidence_row, at)));
    }
  }
  return heatmap;
}

Json heatmap_to_json(const HeatmapData& heatmap) {
  const std::size_t n_rows = heatmap.rows.size();
  Json data = Json::object();
  for (std::size_t column = 0; column < heatmap.samples.size(); ++column) {
    Json sample = Json::object();
    for (std::size_t row = 0; row < n_rows; ++row) {
      const std::size_t at = column * n_rows + row;
      // Both branches are wrapped in Json because the two sides of the conditional need a common
      // type.
      sample[heatmap.rows[row]] = heatmap.state_missing[at] ? Json("NA") : Json(heatmap.states[at]);
    }
    sample[cluster_row_label] = cell_json(heatmap.cluster[column]);
    sample[confidence_row_label] = optional_json(heatmap.confidence[column]);
    sample[set_row_label] = cell_json(heatmap.set[column]);
    data[heatmap.samples[column]] = std::move(sample);
  }
  Json all_q = Json::object();
  // The q-values form one more entry beside the samples, with the same member names as a sample.
  // The annotation rows have no q-value and get "NA" so that the entry still holds every row.
  for (std::size_t row = 0; row < n_rows; ++row) {
    all_q[heatmap.rows[row]] = optional_json(heatmap.q_values[row]);
  }
  for (std::string_view annotation : heatmap_annotation_rows) all_q[std::string(annotation)] = "NA";
  data[std::string(heatmap_q_column)] = std::move(all_q);

  Json samples = Json::array();
  // The list ends with the q-value column, matching the extra entry in the data object.
  for (const std::string& sample : heatmap.samples) samples.push_back(sample);
  samples.push_back(heatmap_q_column);
  Json sets = Json::array();
  for (const std::string& row : heatmap.rows) sets.push_back(row);
  for (std::string_view annotation : heatmap_annotation_rows) sets.push_back(annotation);

  Json object = Json::object();
  object[std::string(heatmap_data_member)] = std::move(data);
  object[std::string(heatmap_samples_member)] = std::move(samples);
  object[std::string(heatmap_sets_member)] = std::move(sets);
  return object;
}

// The view passed to write points into a buffer that is cleared and refilled afterwards, so the
// callback has to use or copy the text before it returns. The pieces are cut at arbitrary points
// of the document and form valid JSON only when joined in order.
void stream_heatmap_json(const HeatmapData& heatmap,
                         const std::function<void(std::string_view)>& write) {
  const std::size_t n_rows = heatmap.rows.size();
  std::vector<std::string> row_names;
  row_names.reserve(n_rows);
  for (const std::string& row : heatmap.rows) row_names.push_back(escaped(row));
  const std::string na = "\"NA\"";
  const std::string q_member = quoted(heatmap_q_column);
  // Kept in the order of heatmap_annotation_rows. The sample loop below picks members 0, 1 and 2
  // for cluster, confidence and set, so reordering that array means changing the loop too.
  std::array<std::string, heatmap_annotation_rows.size()> annotation_members;
  for (std::size_t row = 0; row < annotation_members.size(); ++row) {
    annotation_members[row] = quoted(heatmap_annotation_rows[row]);
  }
  // A sample's feature members stand at the third level, four spaces a level.
  std::vector<std::string> feature_members;
  feature_members.reserve(n_rows);
  for (std::size_t row = 0; row < n_rows; ++row) {
    // Each entry holds everything that precedes a value: separator, line break, indent and name.
    // The first has no comma because it directly follows the sample's opening bracket. The 12
    // spaces are 4 for each of the three open objects: the document, the data and the sample.
    feature_members.push_back((row == 0 ? "\n" : ",\n") + std::string(12, ' ') + row_names[row] +
                              ": ");
  }
  std::unordered_map<std::string, std::string> escaped_texts;
  const auto append_cell = [&](std::string& out, const Cell& cell) {
    switch (cell.kind) {
      case CellKind::Number:
        append_real(out, cell.number);
        return;
      case CellKind::Text: {
        // try_emplace inserts an empty string only for a text not met before, and that slot is
        // then filled with the escaped form. Later samples with the same text reuse it.
        auto [slot, inserted] = escaped_texts.try_emplace(cell.text);
        if (inserted) slot->second = escaped(cell.text);
        out += slot->second;
        return;
      }
      case CellKind::Missing:
        out += na;
        return;
    }
  };

  // The text goes out a piece at a time once it passes kPiece, after a sample's member.
  constexpr std::size_t kPiece = std::size_t(1) << 20;
  std::string out;
  // Room for a full piece plus the sample that carries it past the limit, reckoned at 64 bytes a
  // line, so that the buffer seldom has to grow. Longer names only cost a reallocation.
  out.reserve(kPiece + (n_rows + 5) * 64);
  IndentedWriter writer(out);
  writer.open('{');
  writer.member(quoted(heatmap_data_member));
  writer.open('{');
  for (std::size_t column = 0; column < heatmap.samples.size(); ++column) {
    writer.member(escaped(heatmap.samples[column]));
    writer.open('{');
    // The feature cells are nearly all of the file: their member lines are laid out once.
    for (std::size_t row = 0; row < n_rows; ++row) {
      const std::size_t at = column * n_rows + row;
      out += feature_members[row];
      const std::int64_t state = heatmap.states[at];
      if (heatmap.state_missing[at]) {
        out += na;
      } else if (state >= 0 && state <= 9) {
        out += static_cast<char>('0' + state);
      } else {
        out += std::to_string(state);
      }
    }
    // The feature lines bypassed the writer, which still believes the object is empty. Without
    // this call the cluster member would lack its comma; with no features at all, it must indeed
    // come first without one.
    if (n_rows > 0) writer.value_after_member();
    writer.member(annotation_members[0]);
    append_cell(out, heatmap.cluster[column]);
    writer.member(annotation_members[1]);
    append_optional_real(out, heatmap.confidence[column]);
    writer.member(annotation_members[2]);
    append_cell(out, heatmap.set[column]);
    writer.close('}');
    // Tested only between samples, so a piece can exceed the limit by up to one sample's text.
    // Clearing the buffer does not disturb the writer, which keeps its depth and comma state in
    // its own fields.
    if (out.size() >= kPiece) {
      write(out);
      out.clear();
    }
  }
  writer.member(q_member);
  writer.open('{');
  for (std::size_t row = 0; row < n_rows; ++row) {
    writer.member(row_names[row]);
    append_optional_real(out, heatmap.q_values[row]);
  }
  for (const std::string& annotation : annotation_members) {
    writer.member(annotation);
    out += na;
  }
  writer.close('}');
  writer.close('}');

  writer.member(quoted(heatmap_samples_member));
  writer.open('[');
  for (const std::string& sample : heatmap.samples) {
    writer.next();
    out += escaped(sample);
  }
  writer.next();
  out += q_member;
  writer.close(']');

  writer.member(quoted(heatmap_sets_member));
  writer.open('[');
  for (const std::string& row : row_names) {
    writer.next();
    out += row;
  }
  for (const std::string& annotation : annotation_members) {
    writer.next();
    out += annotation;
  }
  writer.close(']');
  writer.close('}');
  // The remainder always goes out here, so write is called at least once, even without samples.
  write(out);
}

std::string format_heatmap_json(const HeatmapData& heatmap) {
  std::string text;
  // Appending copies each piece at once, as the reused buffer requires. The whole text is held in
  // memory, unlike when streaming to a callback that passes the pieces on.
  stream_heatmap_json(heatmap, [&](std::string_view piece) { text += piece; });
  return text;
}

Json format_varigrid_json(const LabelledTable& gsm, const LabelledTable& sample_clusters,
                          const std::string& resources_path) {
  return heatmap_to_json(build_heatmap_data(gsm, sample_clusters, resources_path));
}

// Lists the distinct labels in order of first appearance, reading the columns from left to right.
// Columns C2, C1, C2 and a missing cell give C2, C1 and an empty entry.
std::vector<std::optional<std::string>> cluster_order(const LabelledTable& sample_clusters) {
  const std::size_t row = sample_clusters.row_position(cluster_row_label);
  std::vector<std::optional<std::string>> order;
  for (std::size_t column = 0; column < sample_clusters.columns(); ++column) {
    const Cell cell = sample_clusters.cell(row, column);
    std::optional<std::string> label;
    if (!cell.is_missing()) label = cell_text(cell);
    bool seen = false;
    // Two empty optionals compare equal, so all samples without a cluster share one entry. The
    // linear search relies on there being few distinct labels.
    for (const auto& known : order) seen = seen || known == label;
    if (!seen) order.push_back(std::move(label));
  }
  return order;
}

// Stops at the first sample, in column order, whose cluster cell is not a text with a known
// colour. A numeric label is refused even though cluster_order would turn it into text.
void check_sample_clusters(const LabelledTable& sample_clusters) {
  const std::size_t cluster_row = sample_clusters.row_position(cluster_row_label);
  const std::optional<std::size_t> set_row = sample_clusters.find_row(set_row_label);
  for (std::size_t column = 0; column < sample_clusters.columns(); ++column) {
    const Cell cell = sample_clusters.cell(cluster_row, column);
    if (cell.kind == CellKind::Text && cluster_colour(cell.text) != nullptr) continue;
    std::string sample = "sample " + in_quotes(sample_clusters.column_labels()[column]);
    // The cohort only enriches the message, so its row is looked up as optional and a missing set
    // cell is left out of the text.
    if (set_row && !sample_clusters.cell(*set_row, column).is_missing()) {
      sample += " of cohort " + in_quotes(cell_text(sample_clusters.cell(*set_row, column)));
    }
    if (cell.is_missing()) {
      throw Error(sample + " has no classification, so the cluster panel has no colour for it");
    }
    throw Error(sample + " has the cluster label " + in_quotes(cell_text(cell)) +
                ", which has no colour (C1 to C5)");
  }
}

namespace {

// Returns a reference into config, not a copy, so it must not be used after that member is erased
// or replaced.
const Json& template_member(const Json& config, const std::string& name, const std::string& path) {
  const auto found = config.find(name);
  if (found == config.end()) {
    throw Error("viewer template '" + path + "' has no member " + in_quotes(name));
  }
  return *found;
}

// Placed at index 1 of the panel list by format_varigrid_config, which agrees with its row number
// 1.
Json set_panel() {
  Json panel = Json::object();
  panel["type"] = "strip";
  panel["id"] = "Set";
  panel["label"] = "Set";
  panel["dataPrefix"] = "set";
  panel["row"] = 1;
  panel["colors"] = Json::array({"#000000", "#f5f242"});
  panel["plots"] = Json::object();
  panel["plots"]["center"] = Json::object();
  panel["plots"]["center"]["yAxisTitle"] = "Set";
  panel["displayLegend"] = true;
  return panel;
}

// Goes in after the set panel, at index 2 and row 2. The colour range is fixed at 0.2 to 1.0 and
// is not derived from the data.
Json confidence_panel() {
  Json panel = Json::object();
  panel["type"] = "continuousstrip";
  panel["id"] = "Confidence";
  panel["label"] = "Confidence";
  panel["dataPrefix"] = "confidence";
  panel["row"] = 2;
  panel["colors"] = Json::array({"#ff1900", "#00fa08"});
  Json center = Json::object();
  center["yAxisTitle"] = "Confidence";
  center["dataOptions"] = Json::object();
  center["dataOptions"]["colorRange"] = Json::object();
  center["dataOptions"]["colorRange"]["min"] = 0.2;
  center["dataOptions"]["colorRange"]["max"] = 1.0;
  panel["plots"] = Json::object();
  panel["plots"]["center"] = std::move(center);
  panel["displayLegend"] = true;
  return panel;
}

// The panel argument has to match a panel's name; the callers pass the labels that the first three
// panels carry.
Json sort_key(const char* panel, int order) {
  Json key = Json::object();
  key["panel"] = panel;
  key["order"] = order;
  return key;
}

}  // namespace

// Checks the template's structure first and changes it only afterwards, so the index-based edits
// below can rely on the panels being there. The colours follow the order of the given labels, one
// for each entry. second_gsm may be null, which means that no samples are highlighted.
Json format_varigrid_config(const std::string& resources_path,
                            const std::vector<std::optional<std::string>>& cluster_order,
                            const LabelledTable* second_gsm) {
  const std::string path = viewer_template_path(resources_path);
  Json config = read_json_file(path);
  if (!config.is_object()) throw Error("viewer template '" + path + "' is not a JSON object");
  // Only the presence of these two members matters: their values are ignored, and both are erased
  // further down.
  template_member(config, "samplesToHighlight", path);
  template_member(config, "highlightColor", path);
  const Json& panels = template_member(config, "panels", path);
  if (!panels.is_array()) {
    throw Error("viewer template '" + path + "': member 'panels' is not an array");
  }
  // The second panel is needed because the two insertions below move it to index 3, which is then
  // edited.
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

  Json colors = Json::array();
  for (const std::optional<std::string>& label : cluster_order) {
    // A missing label gives a null colour just as an unknown one does, so both reach the same
    // check and differ only in the message.
    const char* colour = label ? cluster_colour(*label) : nullptr;
    if (colour == nullptr) {
      throw Error(label ? "cluster label " + in_quotes(*label) + " has no colour (C1 to C5)"
                        : std::string("a sample without a cluster label has no colour"));
    }
    colors.push_back(colour);
  }

  // All samples of the second matrix are listed, in its column order. Without that matrix no
  // highlight member is added here.
  if (second_gsm != nullptr) {
    Json highlight = Json::object();
    highlight["color"] = "#fdffde";
    highlight["samples"] = Json::array();
    for (const std::string& sample : second_gsm->column_labels()) {
      highlight["samples"].push_back(sample);
    }
    config["highlight"] = std::move(highlight);
  }
  config.erase("samplesToHighlight");
  config.erase("highlightColor");

  // Fetched again because the reference used for the checks is const, and after the members above
  // have been added and erased.
  Json& panel_list = config["panels"];
  panel_list[0]["label"] = "Cluster";
  panel_list[0]["colors"] = std::move(colors);
  // The order of the insertions matters. A template with panels A and B becomes A, Set, B and then
  // A, Set, Confidence, B, so B stands at index 3 and is given row 3. Panels after B keep the row
  // the template gave them.
  panel_list.insert(panel_list.begin() + 1, set_panel());
  panel_list.insert(panel_list.begin() + 2, confidence_panel());
  panel_list[3]["row"] = 3;
  // Every legend is switched on first, including those of the template's own panels, and the
  // cluster panel's is then switched off. Swapping these two steps would turn it back on.
  for (Json& panel : panel_list) panel["displayLegend"] = true;
  panel_list[0]["displayLegend"] = false;

  config["autoAddPadding"] = true;
  config["initialSort"] =
      Json::array({sort_key("Cluster", 1), sort_key("Set", 1), sort_key("Confidence", -1)});
  return config;
}

}  // namespace quorvi
