#include "format_data.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_set>

#include "common/error.hpp"
#include "common/files.hpp"
#include "common/number_format.hpp"
#include "common/where.hpp"
#include "paths/provenance_names.hpp"
#include "table/cell_rules.hpp"
#include "table/tsv.hpp"

namespace quorvi {
namespace {

struct ReducedFeature {
  const char* name;
  std::vector<std::string> labels;
};

const std::vector<ReducedFeature>& reduced_features() {
  static const std::vector<ReducedFeature> features = {
      {"BCL6_ALT", {"SV.BCL6", "BCL6"}},
      {"NOTCH2_vec", {"NOTCH2", "SPEN", "DTX1"}},
      {"M88O_vec", {"MYD88.OTHER", "TNFAIP3", "TNIP1", "BCL10", "NFKBIE"}},
      {"C1_vec4",
       {"UBE2A", "TMEM30A", "ZEB2", "GNAI2", "X5P.AMP", "POU2F2", "IKZF3", "X3Q28.DEL", "EBF1",
        "LYN", "BCL7A", "CXCR4", "CCDC27", "TUBGCP5", "SMG7", "RHOA", "BTG2"}},
      {"CD70_vec", {"CD70", "FAS", "CD58", "B2M", "FADD", "HLA.B"}},
      {"TP53_biallelic", {"TP53", "X17P.DEL"}},
      {"X21Q_AMP", {"X21Q.AMP"}},
      {"Sum_C2_ARM",
       {"X17P.DEL", "X21Q.AMP", "X11Q.AMP", "X6P.AMP", "X11P.AMP", "X6Q.DEL", "X7P.AMP", "X13Q.AMP",
        "X7Q.AMP", "X3Q.AMP", "X5P.AMP", "X18P.AMP", "X3P.AMP", "X19Q.AMP", "X9Q.AMP", "X12P.AMP",
        "X12Q.AMP"}},
      {"Sum_C2_FOCAL",
       {"X1P36.11.DEL",  "X1P31.1.DEL",  "X1P13.1.DEL",   "X2Q22.2.DEL",  "X16Q12.1.DEL",
        "X14Q32.31.DEL", "X1P36.32.DEL", "X15Q15.3.DEL",  "X4Q21.22.DEL", "X9P21.3.DEL",
        "X8Q24.22.AMP",  "X12P13.2.DEL", "X2P16.1.AMP",   "X8Q12.1.DEL",  "X19P13.2.DEL",
        "X17Q25.1.DEL",  "X1Q42.12.DEL", "X3P21.31.DEL",  "X18Q23.DEL",   "X19P13.3.DEL",
        "X13Q34.DEL",    "X7Q22.1.AMP",  "X10Q23.31.DEL", "X9P24.1.AMP",  "X3Q28.AMP",
        "X11Q23.3.AMP",  "X17Q24.3.AMP", "X3Q28.DEL",     "X13Q14.2.DEL", "X18Q21.32.AMP",
        "X19Q13.32.DEL", "X6P21.1.AMP",  "X18Q22.2.AMP",  "EP300",        "ZNF423",
        "CD274"}},
      {"BCL2_combined", {"BCL2", "SV.BCL2"}},
      {"CREBBP_vec", {"CREBBP", "EZH2", "KMT2D", "EP300"}},
      {"GNA13_vec",
       {"GNA13", "TNFRSF14", "MAP2K1", "MEF2B", "IRF8", "HVCN1", "GNAI2", "MEF2C", "SOCS1",
        "EEF1A1", "RAC2", "X12Q.AMP", "POU2AF1", "X6Q14.1.DEL"}},
      {"PTEN", {"PTEN", "X10Q23.31.DEL", "X13Q14.2.DEL"}},
      {"SV_MYC", {"SV.MYC"}},
      {"Hist_comp",
       {"HIST1H2AC", "HIST1H1E", "HIST1H1B", "HIST1H2AM", "HIST1H1C", "HIST1H1D", "HIST1H2BC"}},
      {"SGK1_vec",
       {"SGK1", "TET2", "NFKBIA", "STAT3", "PTPN6", "BRAF", "KRAS", "CD83", "SF3B1", "CD274",
        "MEF2C", "KLHL6", "CXCR4", "PTEN", "RAC2", "SESN3", "SOCS1", "METAP1D"}},
      {"DUSP2_vec", {"DUSP2", "ZFP36L1", "CRIP1", "ACTB", "LTB", "YY1", "PABPC1"}},
      {"CN_2P16_1_AMP", {"X2P16.1.AMP"}},
      {"TBL1XR1_vec",
       {"TBL1XR1", "PIM1",    "PRDM1",  "ETV6",    "ZC3H12A", "BTG1",    "BTG2",    "IGLL5",
        "TMSB4X",  "GRHPR",   "HLA.C",  "MYD88",   "TOX",     "LYN",     "POU2F2",  "IKZF3",
        "HLA.A",   "ZFP36L1", "CARD11", "SF3B1",   "HLA.B",   "IRF2BP2", "OSBPL10", "ATP2A2",
        "PIM2",    "IRF4",    "BCL11A", "METAP1D", "ETS1",    "CCDC27"}},
      {"MYD88_L265P_CD79B", {"MYD88.L265P", "CD79B"}},
      {"Sum_C5_CNA",
       {"X18Q.AMP", "X3Q.AMP", "X3P.AMP", "X19Q13.42.AMP", "X6Q21.DEL", "X18P.AMP", "X19Q.AMP",
        "X8Q12.1.DEL", "X6Q14.1.DEL", "X19P13.2.DEL", "X9P21.3.DEL", "X18Q21.32.AMP",
        "X18Q22.2.AMP", "X1Q42.12.DEL", "X1Q32.1.AMP", "X6P21.33.DEL"}},
  };
  return features;
}

// CN_2P16_1_AMP stands 18th in the output but is looked up after all others, so a matrix lacking
// labels of several features is reported at the same feature as always.
constexpr std::size_t kLookedUpLast = 17;

// A table's cells seen with samples as rows and features as columns, whichever way it is stored.
struct SampleView {
  const LabelledTable& table;
  bool features_are_rows;

  std::size_t samples() const { return features_are_rows ? table.columns() : table.rows(); }
  const std::vector<std::string>& sample_labels() const {
    return features_are_rows ? table.column_labels() : table.row_labels();
  }
  const std::vector<std::string>& feature_labels() const {
    return features_are_rows ? table.row_labels() : table.column_labels();
  }
  std::size_t row(std::size_t sample, std::size_t feature) const {
    return features_are_rows ? feature : sample;
  }
  std::size_t column(std::size_t sample, std::size_t feature) const {
    return features_are_rows ? sample : feature;
  }
};

void check_every_cell(const LabelledTable& table) {
  for (std::size_t r = 0; r < table.rows(); ++r) {
    const CellKind* kinds = table.row_kinds(r);
    const double* values = table.row_values(r);
    for (std::size_t c = 0; c < table.columns(); ++c) {
      // Small finite numbers, nearly every cell, need no closer look.
      bool plainly_valid = kinds[c] == CellKind::Number && std::fabs(values[c]) < 1e18;
      if (!plainly_valid) alteration_state(table, r, c);
    }
  }
}

// Labels that the input lacks, grouped by the reduced feature that needs them (in lookup order); a
// label needed by two features stands once, at the first.
using LackingLabels = std::vector<std::pair<const ReducedFeature*, std::vector<std::string>>>;

template <typename Known>
LackingLabels lacking_labels(const Known& known) {
  const auto& features = reduced_features();
  LackingLabels lacking;
  std::unordered_map<std::string_view, bool> reported;
  auto look_up = [&](std::size_t f) {
    std::vector<std::string> labels;
    for (const std::string& label : features[f].labels) {
      if (!known.contains(label) && reported.emplace(label, true).second) labels.push_back(label);
    }
    if (!labels.empty()) lacking.emplace_back(&features[f], std::move(labels));
  };
  for (std::size_t f = 0; f < features.size(); ++f) {
    if (f != kLookedUpLast) look_up(f);
  }
  look_up(kLookedUpLast);
  return lacking;
}

// Past this many labels the message of a matrix that lacks labels names no more, only their
// number: a matrix of another panel lacks nearly all 158, and the message stays one readable line.
constexpr std::size_t kMissingLabelsNamed = 60;

// "1 label: TP53 (for TP53_biallelic)", "3 labels: FAS, B2M (for CD70_vec); CREBBP (for ...)".
std::string lacking_text(const LackingLabels& lacking) {
  std::size_t total = 0;
  for (const auto& group : lacking) total += group.second.size();
  if (total == 0) return "no label";
  std::string text = std::to_string(total) + (total == 1 ? " label: " : " labels: ");
  std::size_t named = 0;
  for (std::size_t g = 0; g < lacking.size() && named < kMissingLabelsNamed; ++g) {
    if (g > 0) text += "; ";
    const std::vector<std::string>& labels = lacking[g].second;
    for (std::size_t i = 0; i < labels.size() && named < kMissingLabelsNamed; ++i, ++named) {
      text += (i > 0 ? ", " : "") + labels[i];
    }
    text += std::string(" (for ") + lacking[g].first->name + ")";
  }
  if (named < total) text += " and " + std::to_string(total - named) + " more";
  return text;
}

std::string upper_case(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// The required labels, for telling which of an axis's labels are required or nearly so.
struct RequiredLabelIndex {
  std::unordered_set<std::string_view> exact;
  std::unordered_map<std::string, std::string_view> by_upper_case;
  std::size_t longest = 0;
};

const RequiredLabelIndex& required_label_index() {
  static const RequiredLabelIndex index = [] {
    RequiredLabelIndex built;
    for (const std::string& label : required_labels()) {
      built.exact.insert(label);
      built.by_upper_case.emplace(upper_case(label), label);
      built.longest = std::max(built.longest, label.size());
    }
    return built;
  }();
  return index;
}

// What one axis of a table (its row labels or its column labels) holds of the required labels.
struct AxisLabels {
  const char* name;                               // "row" or "column"
  std::unordered_set<std::string_view> required;  // the required labels standing there exactly
  // Labels that differ from a required label absent from the axis only in case, in axis order,
  // each with that label: "tp53" for TP53. Labels are matched exactly, so the user must be told.
  std::vector<std::pair<std::string_view, std::string_view>> in_other_case;

  AxisLabels(const char* axis_name, const std::vector<std::string>& labels) : name(axis_name) {
    const RequiredLabelIndex& index = required_label_index();
    for (const std::string& label : labels) {
      if (index.exact.contains(label)) required.insert(label);
    }
    for (const std::string& label : labels) {
      if (label.size() > index.longest) continue;
      const auto it = index.by_upper_case.find(upper_case(label));
      if (it != index.by_upper_case.end() && it->second != label &&
          !required.contains(it->second)) {
        in_other_case.emplace_back(label, it->second);
      }
    }
  }
};

// Past this many the labels in another case are only counted.
constexpr std::size_t kOtherCaseNamed = 10;

// ". Labels are matched exactly, and 2 of the row labels differ from a required one only in case:
// 'tp53' (TP53), 'Myd88' (MYD88)", or nothing when no label does.
std::string other_case_text(const AxisLabels& axis) {
  const std::size_t count = axis.in_other_case.size();
  if (count == 0) return "";
  std::string text = ". Labels are matched exactly, and " + std::to_string(count) + " of the " +
                     axis.name + " labels " + (count == 1 ? "differs" : "differ") +
                     " from a required one only in case: ";
  for (std::size_t i = 0; i < count && i < kOtherCaseNamed; ++i) {
    if (i > 0) text += ", ";
    text += quoted_excerpt(axis.in_other_case[i].first) + " (" +
            std::string(axis.in_other_case[i].second) + ")";
  }
  if (count > kOtherCaseNamed) text += " and " + std::to_string(count - kOtherCaseNamed) + " more";
  return text;
}

// A matrix that lacks labels is refused with everything the user needs to fix it in one go: every
// label it lacks and, where its labels say more than the orientation rule saw, how it was read.
// The rule looks only for a row labelled MYD88, so a features-by-samples matrix without that row
// is read as samples by features, and would otherwise be told that it lacks every label.
[[noreturn]] void fail_on_missing(const SampleView& view, const LackingLabels& lacking) {
  const std::string total = std::to_string(required_labels().size());
  const AxisLabels rows("row", view.table.row_labels());
  const AxisLabels columns("column", view.table.column_labels());
  const AxisLabels& features = view.features_are_rows ? rows : columns;
  const AxisLabels& other = view.features_are_rows ? columns : rows;
  const std::string head = view.table.source() + ": ";
  if (other.required.size() > features.required.size()) {
    const std::size_t fewer = features.required.size();
    const std::string counts = "the " + std::string(other.name) + " labels hold " +
                               std::to_string(other.required.size()) + " of the " + total +
                               " required labels (the " + features.name + " labels " +
                               (fewer == 0 ? "none" : std::to_string(fewer)) + "), but ";
    const std::string as_other = lacking_text(lacking_labels(other.required));
    if (view.features_are_rows) {
      throw Error(head + counts +
                  "a row is labelled 'MYD88', by which a matrix of features by samples is "
                  "recognised, so the matrix was read as features by samples (a sample must not "
                  "be named 'MYD88'). As samples by features it lacks " +
                  as_other + other_case_text(other));
    }
    throw Error(head + counts +
                "no row is labelled 'MYD88', by which a matrix of features by samples is "
                "recognised, so the matrix was read as samples by features. As features by "
                "samples it lacks " +
                as_other + other_case_text(other));
  }
  if (features.required.empty()) {
    const AxisLabels& nearer =
        other.in_other_case.size() > features.in_other_case.size() ? other : features;
    throw Error(head + "neither the row labels nor the column labels hold any of the " + total +
                " required labels (such as MYD88 and TP53)" + other_case_text(nearer));
  }
  throw Error(head + "the alteration matrix lacks " + lacking_text(lacking) +
              other_case_text(features));
}

// Positions of every feature's labels among the input's features, in output order; any missing
// label ends the run.
std::vector<std::vector<std::size_t>> feature_positions(const SampleView& view) {
  const auto& features = reduced_features();
  const auto known = label_positions(view.feature_labels());
  const LackingLabels lacking = lacking_labels(known);
  if (!lacking.empty()) fail_on_missing(view, lacking);
  std::vector<std::vector<std::size_t>> positions(features.size());
  for (std::size_t f = 0; f < features.size(); ++f) {
    for (const std::string& label : features[f].labels) {
      positions[f].push_back(known.at(label));
    }
  }
  return positions;
}

// The first label that stands twice (the one whose second appearance comes first), with the
// positions of its first two appearances. Sorting positions keeps the memory at one number a
// label, where a hash set would take several times that for a matrix of a million features.
std::optional<std::pair<std::size_t, std::size_t>> first_repeat(
    const std::vector<std::string>& labels) {
  std::vector<std::size_t> order(labels.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const int by_label = labels[a].compare(labels[b]);
    return by_label != 0 ? by_label < 0 : a < b;
  });
  std::optional<std::pair<std::size_t, std::size_t>> repeat;
  for (std::size_t k = 1; k < order.size(); ++k) {
    const std::size_t first = order[k - 1], second = order[k];
    const bool starts_a_repeat =
        labels[first] == labels[second] && (k == 1 || labels[order[k - 2]] != labels[first]);
    if (starts_a_repeat && (!repeat || second < repeat->second)) repeat = std::pair{first, second};
  }
  return repeat;
}

std::string file_place(std::size_t line, std::size_t column) {
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// A sample or a feature that stands twice would be counted twice or silently lose one of its
// columns, so it is refused, pointing at both places in the file.
void refuse_repeated_labels(const LabelledTable& table, const TsvLines& lines) {
  const bool features_by_samples = features_are_rows(table);
  const char* column_kind = features_by_samples ? "sample identifier" : "feature label";
  const char* row_kind = features_by_samples ? "feature label" : "sample identifier";
  auto fail = [&](const char* kind, const std::string& label, const std::string& first,
                  const std::string& second) {
    throw Error(where_what(table.source(), std::string("the ") + kind + " " +
                                               quoted_excerpt(label) + " stands twice, at " +
                                               first + " and at " + second));
  };
  if (auto repeat = first_repeat(table.column_labels())) {
    // Field 1 of the header names the row labels; column label i is field i + 2.
    fail(column_kind, table.column_labels()[repeat->first],
         file_place(lines.header, repeat->first + 2), file_place(lines.header, repeat->second + 2));
  }
  if (auto repeat = first_repeat(table.row_labels())) {
    fail(row_kind, table.row_labels()[repeat->first], file_place(lines.rows[repeat->first], 1),
         file_place(lines.rows[repeat->second], 1));
  }
}

// The value of a cell already known to hold a finite number.
double number_in(const LabelledTable& table, std::size_t row, std::size_t column) {
  return table.kind(row, column) == CellKind::Number ? table.number(row, column)
                                                     : *parse_real(table.text(row, column));
}

// Counts odd cells and keeps the first of them in the table's storage order (row by row); its
// text is made once, at the end, as an allele-fraction matrix has millions of odd cells.
class OddCellTally {
 public:
  void add(std::size_t row, std::size_t column, double value) {
    if (count_ == 0 || row < row_ || (row == row_ && column < column_)) {
      row_ = row;
      column_ = column;
      value_ = value;
    }
    ++count_;
  }

  // The value is shown as read, or as the state that the reduction counts.
  OddCells result(const LabelledTable& table, bool as_state) const {
    OddCells odd;
    odd.count = count_;
    if (count_ == 0) return odd;
    const std::string value =
        as_state ? std::to_string(static_cast<std::int64_t>(value_)) : format_real(value_);
    odd.first = "row '" + excerpt(table.row_labels()[row_]) + "', column '" +
                excerpt(table.column_labels()[column_]) + "' (" + value + ")";
    return odd;
  }

 private:
  std::size_t count_ = 0, row_ = 0, column_ = 0;
  double value_ = 0.0;
};

}  // namespace

LabelledTable parse_alteration_matrix(std::string_view text, const std::string& source_name) {
  TsvLines lines;
  // Markers stay as written, so that a refused cell is named as the marker that it is.
  LabelledTable matrix = parse_tsv(
      text, {.source_name = source_name, .markers = MarkerCells::KeptAsText, .lines = &lines});
  refuse_repeated_labels(matrix, lines);
  return matrix;
}

LabelledTable read_alteration_matrix(const std::string& path) {
  return parse_alteration_matrix(read_file(path), path);
}

namespace {

// The samples without any state that a warning names by identifier; the rest it counts.
constexpr std::size_t kSamplesNamed = 5;

// The data types whose absence from a cohort biases its calls, with the test of their labels.
struct CheckedDataType {
  std::string_view name;
  bool (*has_label)(std::string_view);
};
constexpr CheckedDataType kCheckedDataTypes[] = {
    {copy_number_data_type, is_copy_number_label},
    {structural_variant_data_type, is_structural_variant_label},
};

std::size_t features_reading(const CheckedDataType& type) {
  const auto& features = reduced_features();
  return static_cast<std::size_t>(
      std::count_if(features.begin(), features.end(), [&](const ReducedFeature& feature) {
        return std::any_of(feature.labels.begin(), feature.labels.end(),
                           [&](const std::string& label) { return type.has_label(label); });
      }));
}

std::string count_of(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + (count == 1 ? one : many);
}

}  // namespace

StateCheck check_alteration_states(const LabelledTable& data) {
  const SampleView view{data, features_are_rows(data)};
  const auto known = label_positions(view.feature_labels());
  StateCheck check;
  check.samples = view.samples();
  check.samples_by_features = !view.features_are_rows;
  OddCellTally not_whole, copy_number, other;
  // Bytes rather than bits: the loop below sets one per cell, and a byte takes no
  // read-modify-write.
  std::vector<unsigned char> sample_has_state(view.samples(), 0);
  bool type_has_state[std::size(kCheckedDataTypes)] = {};
  for (const std::string& label : required_labels()) {
    auto it = known.find(label);
    if (it == known.end()) continue;
    const bool copy_number_label = is_copy_number_label(label);
    const std::int64_t highest = copy_number_label ? 2 : 1;
    bool label_has_state = false;
    for (std::size_t s = 0; s < view.samples(); ++s) {
      const std::size_t row = view.row(s, it->second), column = view.column(s, it->second);
      const double value = number_in(data, row, column);
      ++check.cells;
      check.non_zero_cells += value != 0.0;
      if (value != std::trunc(value)) not_whole.add(row, column, value);
      const auto state = static_cast<std::int64_t>(value);
      if (state < 0 || state > highest)
        (copy_number_label ? copy_number : other).add(row, column, value);
      const bool has_state = state != 0;
      check.non_zero_states += has_state;
      sample_has_state[s] |= has_state;
      label_has_state |= has_state;
    }
    for (std::size_t t = 0; t < std::size(kCheckedDataTypes); ++t) {
      if (label_has_state && kCheckedDataTypes[t].has_label(label)) type_has_state[t] = true;
    }
  }
  check.not_whole = not_whole.result(data, false);
  check.copy_number_outside = copy_number.result(data, true);
  check.other_outside = other.result(data, true);
  for (std::size_t s = 0; s < view.samples(); ++s) {
    if (sample_has_state[s]) continue;
    if (++check.samples_without_states <= kSamplesNamed) {
      check.first_samples_without_states.push_back(view.sample_labels()[s]);
    }
  }
  // With no samples every label is trivially 0; that is said once, as a matrix without samples.
  for (std::size_t t = 0; t < std::size(kCheckedDataTypes) && check.samples > 0; ++t) {
    if (!type_has_state[t]) {
      check.missing_data_types.push_back(
          {kCheckedDataTypes[t].name, features_reading(kCheckedDataTypes[t])});
    }
  }
  return check;
}

void refuse_nothing_to_classify(const StateCheck& check, const std::string& source) {
  if (!check.nothing_to_classify()) return;
  std::string text = source + ": nothing to classify: not one of the " +
                     std::to_string(check.cells) + " cells under the " +
                     std::to_string(required_labels().size()) +
                     " labels that the classification reads is non-zero once truncated toward "
                     "zero, so every call would reflect the networks alone";
  // Every cell that is not 0 as read was truncated to 0, so it is a fraction.
  if (check.non_zero_cells > 0) {
    text += "; " +
            (check.non_zero_cells == 1 ? std::string("the cell that is not 0 as read is a fraction")
                                       : "the " + std::to_string(check.non_zero_cells) +
                                             " cells that are not 0 as read are fractions") +
            ", which look like allele fractions or probabilities, not alteration states";
  }
  throw Error(text);
}

std::vector<std::string> state_warnings(const StateCheck& check, const std::string& source) {
  std::vector<std::string> lines;
  const std::string head = source + ": ";
  if (check.samples == 0) {
    lines.push_back(head + "the matrix holds no samples, so the classified table is empty");
  }
  if (check.not_whole.count > 0) {
    lines.push_back(head + count_of(check.not_whole.count, " cell", " cells") + " of " +
                    std::to_string(check.cells) +
                    " that the classification counts are not whole numbers and are truncated "
                    "toward zero, the first at " +
                    check.not_whole.first);
  }
  if (check.copy_number_outside.count > 0) {
    lines.push_back(head +
                    count_of(check.copy_number_outside.count, " copy-number cell holds",
                             " copy-number cells hold") +
                    " a state outside 0 to 2, the first at " + check.copy_number_outside.first);
  }
  if (check.other_outside.count > 0) {
    lines.push_back(head +
                    count_of(check.other_outside.count, " other cell holds", " other cells hold") +
                    " a state outside 0 to 1 (mutations and structural variants), the first at " +
                    check.other_outside.first);
  }
  if (check.mostly_fractions()) {
    lines.push_back(head +
                    "this does not look like an alteration matrix (most cells that are not 0 are "
                    "fractions)");
  }
  if (check.samples_without_states > 0) {
    std::string names;
    for (const std::string& sample : check.first_samples_without_states) {
      names += (names.empty() ? "'" : ", '") + excerpt(sample) + "'";
    }
    const std::size_t unnamed =
        check.samples_without_states - check.first_samples_without_states.size();
    if (unnamed > 0) names += " and " + std::to_string(unnamed) + " more";
    // Some sample holds a state, or the matrix would have been refused: there are two at least.
    lines.push_back(head + std::to_string(check.samples_without_states) + " of " +
                    std::to_string(check.samples) +
                    (check.samples_without_states == 1 ? " samples has" : " samples have") +
                    " no non-zero cell under the " + std::to_string(required_labels().size()) +
                    " labels that the classification reads (" + names +
                    "): their calls reflect the networks alone");
  }
  for (const MissingDataType& type : check.missing_data_types) {
    const std::string name(type.name);
    lines.push_back(head + "every " + name +
                    " label that the classification reads is 0 in every sample: " +
                    std::to_string(type.reduced_features) + " of the " +
                    std::to_string(reduced_features().size()) +
                    " reduced features read them, and a cohort not profiled for " + name +
                    " data gets biased calls");
  }
  return lines;
}

const std::vector<std::string>& reduced_feature_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> result;
    for (const ReducedFeature& feature : reduced_features()) result.emplace_back(feature.name);
    return result;
  }();
  return names;
}

const std::vector<std::string>& required_labels() {
  static const std::vector<std::string> labels = [] {
    std::vector<std::string> result;
    std::unordered_map<std::string_view, bool> seen;
    for (const ReducedFeature& feature : reduced_features()) {
      for (const std::string& label : feature.labels) {
        if (seen.emplace(label, true).second) result.push_back(label);
      }
    }
    return result;
  }();
  return labels;
}

LabelledTable construct_reduced_winning_version(const LabelledTable& data) {
  const SampleView view{data, features_are_rows(data)};
  check_every_cell(data);

  const auto& features = reduced_features();
  const std::vector<std::vector<std::size_t>> positions = feature_positions(view);

  // Every cell is known to be valid now. The loops follow the storage order of the input, and the
  // sums are kept feature by feature so that a pass over the samples writes contiguously.
  const std::size_t count = features.size();
  std::vector<std::int64_t> sums(view.samples() * count, 0);
  auto state = [&](std::size_t row, std::size_t column) {
    return data.kind(row, column) == CellKind::Number
               ? static_cast<std::int64_t>(data.number(row, column))
               : alteration_state(data, row, column);
  };
  auto add = [&](std::size_t s, std::size_t f, std::int64_t value) {
    std::int64_t& sum = sums[f * view.samples() + s];
    if (__builtin_add_overflow(sum, value, &sum)) {
      throw Error("the reduced feature " + std::string(features[f].name) + " of sample '" +
                  view.sample_labels()[s] + "' is beyond the range of a 64-bit integer");
    }
  };
  if (view.features_are_rows) {
    for (std::size_t f = 0; f < count; ++f) {
      for (std::size_t p : positions[f]) {
        const CellKind* kinds = data.row_kinds(p);
        const double* values = data.row_values(p);
        for (std::size_t s = 0; s < view.samples(); ++s) {
          add(s, f,
              kinds[s] == CellKind::Number ? static_cast<std::int64_t>(values[s]) : state(p, s));
        }
      }
    }
  } else {
    for (std::size_t s = 0; s < view.samples(); ++s) {
      for (std::size_t f = 0; f < count; ++f) {
        for (std::size_t p : positions[f]) add(s, f, state(s, p));
      }
    }
  }

  LabelledTable reduced(view.sample_labels(), reduced_feature_names());
  reduced.set_source("the reduced feature table");
  for (std::size_t s = 0; s < view.samples(); ++s) {
    for (std::size_t f = 0; f < count; ++f) {
      reduced.set_number(s, f, static_cast<double>(sums[f * view.samples() + s]));
    }
  }
  return reduced;
}

}  // namespace quorvi
