#include "cohorts.hpp"

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "common/clusters.hpp"
#include "common/error.hpp"
#include "common/files.hpp"
#include "common/sha256.hpp"
#include "common/where.hpp"
#include "format_data.hpp"
#include "json_io/json_io.hpp"
#include "paths/dataset_log.hpp"
#include "paths/provenance_names.hpp"
#include "table/cell_rules.hpp"
#include "table/tsv.hpp"

namespace quorvi {

namespace {

// The columns of the first cohort that a comparison stacks, in this order.
const std::vector<std::string> comparison_columns =
    cluster_columns_then({confidence_column, predicted_cluster_column, "set"});

// The cluster probabilities and the confidence: wherever a classification has these columns, every
// sample must have them as finite numbers, since they are sorted on, rounded and written.
const std::vector<std::string> probability_columns = cluster_columns_then({confidence_column});

// A classification mixes texts (set values such as "1999", cluster labels, notes) with numbers;
// each column is typed as a whole so that its texts come back exactly as read.
TsvOptions classification_options(const std::string& path) {
  return {.source_name = path,
          .text_columns = {"set", predicted_cluster_column},
          .number_columns = cluster_columns_then({confidence_column, "U1", "U2"}),
          .other_columns = ColumnTyping::WholeColumn};
}

void require_column(const LabelledTable& table, const std::string& column,
                    const std::string& what) {
  if (!table.find_column(column)) throw Error(what + " has no column " + quoted_excerpt(column));
}

const std::string* first_repeated(const std::vector<std::string>& labels) {
  std::unordered_set<std::string_view> seen;
  for (const std::string& label : labels) {
    if (!seen.insert(label).second) return &label;
  }
  return nullptr;
}

void require_unique_samples(const std::vector<std::string>& labels, const std::string& what) {
  if (const std::string* repeated = first_repeated(labels)) {
    throw Error(what + " repeats the sample " + quoted_excerpt(*repeated));
  }
}

// The probabilities and the confidence must be finite numbers, and no other number may be
// infinite: each would reach the predictions table, where it cannot be written as a number.
void require_finite_numbers(const LabelledTable& table, const std::string& what) {
  for (std::size_t column = 0; column < table.columns(); ++column) {
    const bool probability = std::find(probability_columns.begin(), probability_columns.end(),
                                       table.column_labels()[column]) != probability_columns.end();
    for (std::size_t row = 0; row < table.rows(); ++row) {
      if (!probability && table.kind(row, column) != CellKind::Number) continue;
      if (const std::optional<std::string> why = why_no_finite_number(table, row, column)) {
        throw Error(where_what(cell_location(table, row, column, what), *why));
      }
    }
  }
}

void set_row(LabelledTable& table, const std::string& label, const std::vector<Cell>& cells) {
  const std::optional<std::size_t> existing = table.find_row(label);
  const std::size_t row = existing ? *existing : table.append_row(label);
  for (std::size_t column = 0; column < cells.size(); ++column) {
    table.set_cell(row, column, cells[column]);
  }
}

// A copy of the table with room for more rows, so that appending them moves no cell: a cohort's
// matrix of 25,000 samples takes 36 MB, and growing a plain copy by a row would move all of it
// once more, into memory that has to be mapped afresh.
LabelledTable copy_with_room_for_rows(const LabelledTable& table, std::size_t more_rows) {
  LabelledTable copy({}, table.column_labels());
  copy.set_index_name(table.index_name());
  copy.set_source(table.source());
  copy.reserve_rows(table.rows() + more_rows);
  for (std::size_t row = 0; row < table.rows(); ++row) {
    copy.append_row(table.row_labels()[row]);
    copy.copy_cells(row, 0, table, row, 0, table.columns());
  }
  return copy;
}

std::vector<std::string> suffixed(std::vector<std::string> labels) {
  for (std::string& label : labels) label += second_cohort_suffix;
  return labels;
}

// The trailing-2 rule as a message explains it.
const std::string trailing_two_rule =
    "a name that ends in '2' names the second copy of the cohort without that '2'";

// A log written before the classifier refused such names may record one, whose own files the
// rule would never read: the views would show another cohort, or fail on a name never typed. A
// reference cohort shipped under such a name is as unreachable.
void refuse_name_that_the_rule_would_not_load(const std::string& cohort,
                                              const std::string& resources_path, const Json& log,
                                              const std::string& dataset_log_path) {
  if (!loses_trailing_two(cohort)) return;
  const std::string instead = ", but " + trailing_two_rule + ", so its views would load " +
                              quoted_excerpt(without_trailing_two(cohort)) + " instead";
  if (is_uploaded(log, cohort, dataset_log_path)) {
    throw Error(where_what(quoted_path(dataset_log_path),
                           "cohort " + quoted_excerpt(cohort) + " is recorded under " +
                               quoted_excerpt(uploaded_member) + instead +
                               ": classify it again under a name that does not end in '2', "
                               "such as " +
                               quoted_excerpt(cohort + "b")));
  }
  const std::string reference = reference_predictions_path(resources_path, cohort);
  std::error_code unknown;  // a folder that cannot be searched ships nothing that can be read
  if (std::filesystem::exists(reference, unknown)) {
    throw Error(where_what(quoted_path(reference),
                           "the reference cohort " + quoted_excerpt(cohort) + " is shipped" +
                               instead + ": ship it under a name that does not end in '2'"));
  }
}

bool is_sha256_hex(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The SHA-256 of the matrix that the classifier read, as its provenance record gives it.
std::string recorded_matrix_sha256(const std::string& record_path) {
  const Json record = read_json_file(record_path);
  const auto fault = [&](const std::string& what) {
    return Error(where_what(quoted_path(record_path), what));
  };
  const std::string matrix_member(provenance_matrix_member);
  const std::string digest_member = matrix_member + "." + std::string(provenance_sha256_member);
  if (!record.is_object()) throw fault("the provenance record is not a JSON object");
  const auto matrix = record.find(matrix_member);
  if (matrix == record.end()) {
    throw fault("the provenance record has no member " + quoted_excerpt(matrix_member));
  }
  if (!matrix->is_object()) {
    throw fault("member " + quoted_excerpt(matrix_member) +
                " of the provenance record is not a JSON object");
  }
  const auto digest = matrix->find(std::string(provenance_sha256_member));
  if (digest == matrix->end()) {
    throw fault("the provenance record has no member " + quoted_excerpt(digest_member));
  }
  if (!digest->is_string() || !is_sha256_hex(digest->get<std::string>())) {
    throw fault("member " + quoted_excerpt(digest_member) +
                " of the provenance record is not a SHA-256 digest (64 hexadecimal digits)");
  }
  std::string hex = digest->get<std::string>();
  std::transform(hex.begin(), hex.end(), hex.begin(),
                 [](char c) { return c >= 'A' && c <= 'F' ? char(c - 'A' + 'a') : c; });
  return hex;
}

// An uploaded matrix replaced after it was classified would be shown beside the calls of the
// old one. Tables of versions that wrote no provenance record can only be warned about.
void check_classified_from(std::string_view matrix_text, const std::string& matrix_path,
                           CohortTables& tables) {
  const std::string record_path = provenance_path(tables.classification_path);
  const std::string cohort = "cohort " + quoted_excerpt(tables.name);
  if (is_missing(record_path)) {
    tables.warnings.push_back(
        cohort + " has no provenance record " + quoted_path(record_path) +
        ", as a table classified by an earlier version: whether it was classified from the "
        "alteration matrix " +
        quoted_path(matrix_path) + " as it is now cannot be checked");
    return;
  }
  const std::string recorded = recorded_matrix_sha256(record_path);
  const std::string now = sha256_hex(matrix_text);
  if (recorded == now) return;
  throw Error(where_what(quoted_path(matrix_path),
                         cohort + " was classified from another matrix (SHA-256 " + recorded +
                             " in " + quoted_path(record_path) + ", " + now +
                             " now): classify it again before building its views"));
}

// The reduction takes a matrix without a MYD88 row as samples by features, as the classifier
// accepts it, but the views read rows as features: its samples would be looked up as features.
void refuse_samples_by_features(const LabelledTable& matrix, bool uploaded) {
  const char* marker = orientation_label;
  if (features_are_rows(matrix) || !matrix.find_column(marker)) return;
  std::string rows;
  if (matrix.rows() > 0) rows = ", rows such as " + quoted_excerpt(matrix.row_labels().front());
  throw Error(where_what(matrix.source(),
                         "the alteration matrix is stored samples by features (column " +
                             quoted_excerpt(marker) + rows +
                             "), but the views read features as rows and samples as columns: "
                             "store it transposed" +
                             (uploaded ? " and classify it again" : "")));
}

// Feature rows that only the first table has, in its order; the annotation rows, which every
// cohort_set has, are not features.
std::vector<std::string> features_missing_from(const LabelledTable& first,
                                               const LabelledTable& second) {
  const auto in_second = label_positions(second.row_labels());
  std::vector<std::string> only;
  for (const std::string& label : first.row_labels()) {
    if (in_second.contains(label)) continue;
    if (std::find(annotation_row_labels.begin(), annotation_row_labels.end(), label) !=
        annotation_row_labels.end()) {
      continue;
    }
    only.push_back(label);
  }
  return only;
}

// Joined side by side, a feature row of one cohort only would leave the other's cells empty,
// which the reduction then reports as a cell that stands in no file.
void require_same_features(const CohortTables& first, const CohortTables& second) {
  const std::vector<std::string> only_first = features_missing_from(first.matrix, second.matrix);
  const std::vector<std::string> only_second = features_missing_from(second.matrix, first.matrix);
  if (only_first.empty() && only_second.empty()) return;
  std::string text = "the alteration matrices of cohorts " + quoted_excerpt(first.name) + " and " +
                     quoted_excerpt(second.name) + " hold different feature rows";
  std::string separator = ": only ";
  const auto add = [&](const CohortTables& cohort, const std::vector<std::string>& only) {
    if (only.empty()) return;
    text += separator + cohort.matrix.source() + " has " + quoted_labels(only);
    separator = "; only ";
  };
  add(first, only_first);
  add(second, only_second);
  throw Error(text);
}

// The annotation rows of a cohort_set, a cell for each sample of the matrix: the set (the name),
// and the cluster and confidence from the classification, missing for an unclassified sample.
struct Annotations {
  std::vector<Cell> sets, clusters, confidences;
};

Annotations annotations_of(const LabelledTable& matrix, const LabelledTable& classification,
                           const std::string& set_name) {
  const std::size_t cluster = classification.column_position(predicted_cluster_column);
  const std::size_t confidence = classification.column_position(confidence_column);
  const auto classified = label_positions(classification.row_labels());
  Annotations annotations{std::vector<Cell>(matrix.columns(), Cell::of_text(set_name)),
                          std::vector<Cell>(matrix.columns()), std::vector<Cell>(matrix.columns())};
  for (std::size_t column = 0; column < matrix.columns(); ++column) {
    const auto found = classified.find(matrix.column_labels()[column]);
    if (found == classified.end()) continue;
    annotations.clusters[column] = classification.cell(found->second, cluster);
    annotations.confidences[column] = classification.cell(found->second, confidence);
  }
  return annotations;
}

// The row labels of a cohort_set: the matrix's, then the annotation rows it lacks, in the order in
// which make_cohort_set appends them.
std::vector<std::string> cohort_set_rows(const LabelledTable& matrix) {
  std::vector<std::string> rows = matrix.row_labels();
  for (const std::string& label : annotation_row_labels) {
    if (!matrix.find_row(label)) rows.push_back(label);
  }
  return rows;
}

// The two cohort_sets side by side, as join_side_by_side would join them, made straight from the
// matrices: each cell is copied once, into the joined table, with no cohort_set in between (each
// would take as much memory as its matrix, 36 MB at 25,000 samples, and its time to fill).
LabelledTable join_cohort_sets(const CohortTables& first, const CohortTables& second) {
  const LabelledTable& left = first.matrix;
  const LabelledTable& right = second.matrix;
  const std::vector<std::string> left_set_rows = cohort_set_rows(left);
  const auto in_left = label_positions(left_set_rows);
  std::vector<std::string> rows = left_set_rows;
  for (std::string& label : cohort_set_rows(right)) {
    if (!in_left.contains(label)) rows.push_back(std::move(label));
  }
  std::vector<std::string> columns = left.column_labels();
  columns.insert(columns.end(), right.column_labels().begin(), right.column_labels().end());
  LabelledTable joined(std::move(rows), std::move(columns));
  joined.set_index_name(left.index_name());
  joined.set_source(left.source());
  const auto left_rows = label_positions(left.row_labels());
  const auto right_rows = label_positions(right.row_labels());
  for (std::size_t row = 0; row < joined.rows(); ++row) {
    const std::string& label = joined.row_labels()[row];
    if (const auto found = left_rows.find(label); found != left_rows.end()) {
      joined.copy_cells(row, 0, left, found->second, 0, left.columns());
    }
    if (const auto found = right_rows.find(label); found != right_rows.end()) {
      joined.copy_cells(row, left.columns(), right, found->second, 0, right.columns());
    }
  }
  // Written over whatever the matrices hold in these rows, as make_cohort_set writes them.
  const Annotations first_rows = annotations_of(left, first.classification, first.name);
  const Annotations second_rows = annotations_of(right, second.classification, second.name);
  const auto set_annotation_row = [&](const char* label, const std::vector<Cell>& left_cells,
                                      const std::vector<Cell>& right_cells) {
    const std::size_t row = joined.row_position(label);
    for (std::size_t column = 0; column < left_cells.size(); ++column) {
      joined.set_cell(row, column, left_cells[column]);
    }
    for (std::size_t column = 0; column < right_cells.size(); ++column) {
      joined.set_cell(row, left.columns() + column, right_cells[column]);
    }
  };
  set_annotation_row(set_row_label, first_rows.sets, second_rows.sets);
  set_annotation_row(cluster_row_label, first_rows.clusters, second_rows.clusters);
  set_annotation_row(confidence_row_label, first_rows.confidences, second_rows.confidences);
  return joined;
}

}  // namespace

void check_cohort_argument(const std::string& cohort) {
  if (cohort.find('/') != std::string::npos) {
    throw Error("cohort name " + quoted_excerpt(cohort) + " contains '/'");
  }
}

LabelledTable make_cohort_set(const LabelledTable& matrix, const LabelledTable& classification,
                              const std::string& set_name) {
  const Annotations annotations = annotations_of(matrix, classification, set_name);
  LabelledTable cohort_set = copy_with_room_for_rows(matrix, 3);
  set_row(cohort_set, set_row_label, annotations.sets);
  set_row(cohort_set, cluster_row_label, annotations.clusters);
  set_row(cohort_set, confidence_row_label, annotations.confidences);
  return cohort_set;
}

CohortTables get_info(const std::string& cohort, const std::string& user_data_path,
                      const std::string& resources_path, const std::string& dataset_log_path) {
  CohortTables tables;
  tables.name = without_trailing_two(cohort);
  const std::string& name = tables.name;
  const Json log = read_json_file(dataset_log_path);
  refuse_name_that_the_rule_would_not_load(cohort, resources_path, log, dataset_log_path);
  std::string matrix_path;
  const bool uploaded = is_uploaded(log, name, dataset_log_path);
  if (uploaded) {
    tables.classification_path = uploaded_classification_path(user_data_path, name);
    tables.classification = parse_tsv(read_file(tables.classification_path),
                                      classification_options(tables.classification_path));
    const std::optional<std::size_t> existing = tables.classification.find_column("set");
    const std::size_t set = existing ? *existing : tables.classification.append_column("set");
    for (std::size_t row = 0; row < tables.classification.rows(); ++row) {
      tables.classification.set_text(row, set, name);
    }
    matrix_path = alteration_matrix_path(user_data_path, name);
  } else {
    tables.classification_path = reference_predictions_path(resources_path, name);
    if (!std::filesystem::exists(tables.classification_path)) {
      std::string looked_up = "cohort " + quoted_excerpt(name);
      if (name != cohort) {
        looked_up = "cohort " + quoted_excerpt(cohort) + ", looked up as " + quoted_excerpt(name) +
                    " (" + trailing_two_rule + "),";
      }
      throw Error(looked_up + " is neither uploaded (dataset log '" + dataset_log_path +
                  "') nor a reference cohort (no file '" + tables.classification_path + "')");
    }
    tables.classification = parse_tsv(read_file(tables.classification_path),
                                      classification_options(tables.classification_path));
    const std::string what = "reference predictions table '" + tables.classification_path + "'";
    require_column(tables.classification, "U1", what);
    require_column(tables.classification, "U2", what);
    tables.classification = drop_columns(tables.classification, {"U1", "U2"});
    matrix_path = alteration_matrix_path(resources_path, name);
  }
  const std::string what = "classification table '" + tables.classification_path + "'";
  require_column(tables.classification, predicted_cluster_column, what);
  require_column(tables.classification, confidence_column, what);
  require_unique_samples(tables.classification.row_labels(), what);
  require_finite_numbers(tables.classification, what);

  std::string matrix_text = read_file(matrix_path);
  if (uploaded) check_classified_from(matrix_text, matrix_path, tables);
  // Refuses a repeated sample or feature, naming both its places in the file.
  tables.matrix = parse_alteration_matrix(matrix_text, matrix_path);
  std::string().swap(matrix_text);  // parsed and hashed: the text would only raise the peak
  refuse_samples_by_features(tables.matrix, uploaded);
  return tables;
}

void add_second_cohort_suffix(CohortTables& cohort) {
  cohort.classification.set_row_labels(suffixed(cohort.classification.row_labels()));
  cohort.matrix.set_column_labels(suffixed(cohort.matrix.column_labels()));
}

RunTables assemble_run(CohortTables first, std::optional<CohortTables> second) {
  RunTables run;
  run.samples1 = first.classification.row_labels();
  if (!second) {
    run.overall_set = make_cohort_set(first.matrix, first.classification, first.name);
    run.classification = std::move(first.classification);
    return run;
  }
  for (const std::string& column : comparison_columns) {
    if (!first.classification.find_column(column)) {
      throw Error("classification table '" + first.classification_path + "' has no column " +
                  quoted_excerpt(column) + ", which a comparison of two cohorts needs");
    }
  }
  run.samples2 = second->classification.row_labels();
  run.classification =
      stack(select_columns(first.classification, comparison_columns), second->classification);
  // Identifiers are unique within each cohort, so a repeat is a first-cohort sample that looks like
  // a suffixed second-cohort one.
  const auto require_apart = [&](const std::vector<std::string>& labels, const char* where) {
    if (const std::string* repeated = first_repeated(labels)) {
      throw Error(
          "sample " + quoted_excerpt(*repeated) + " stands in " + where + " of both cohorts " +
          quoted_excerpt(first.name) + " and " + quoted_excerpt(second->name) +
          " once the second cohort's samples carry the suffix '" + second_cohort_suffix + "'");
    }
  };
  require_apart(run.classification.row_labels(), "the classification tables");
  require_same_features(first, *second);
  run.overall_set = join_cohort_sets(first, *second);
  run.overall_set.set_source("the joined matrix of cohorts " + quoted_excerpt(first.name) +
                             " and " + quoted_excerpt(second->name));
  require_apart(run.overall_set.column_labels(), "the alteration matrices");
  run.second_matrix = std::move(second->matrix);
  return run;
}

LabelledTable predictions_table(const LabelledTable& classification) {
  // A reference cohort's table may lack set when it is the only cohort; the other keys order it.
  std::vector<std::string> keys = {predicted_cluster_column, confidence_column};
  if (classification.find_column("set")) keys.insert(keys.begin(), "set");
  LabelledTable predictions = take_rows(classification, stable_sort_order(classification, keys));
  round_numbers(predictions, predictions_decimals);
  return predictions;
}

std::string quoted_labels(const std::vector<std::string>& labels) {
  constexpr std::size_t named = 60;
  std::string text;
  for (std::size_t i = 0; i < labels.size() && i < named; ++i) {
    if (i > 0) text += ", ";
    text += quoted_excerpt(labels[i]);
  }
  if (labels.size() > named) text += " and " + std::to_string(labels.size() - named) + " more";
  return text;
}

LabelledTable joined_matrix(const LabelledTable& overall_set) {
  return drop_rows(overall_set, annotation_row_labels);
}

LabelledTable annotation_rows(const LabelledTable& overall_set) {
  return select_rows(overall_set, {cluster_row_label, set_row_label, confidence_row_label});
}

}  // namespace quorvi
