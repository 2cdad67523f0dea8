/*
 * Turns a matrix of alterations into a table of labelled clusters: the matrix is reduced and its
 * states are checked, then the ensemble classifies the reduced table and the predicted numbers are
 * replaced by labels. classify_matrix runs that path on a table already in memory, while
 * classify_samples adds reading, hashing and writing files around it. Both clear the caller's
 * ClassificationRecord and fill it step by step, so its warnings stand in the order in which the
 * steps gave them. The helpers for names, paths and messages keep no state of their own.
 */
#include "tool_functions.hpp"

#include "common/clusters.hpp"
#include "common/error.hpp"
#include "common/files.hpp"
#include "common/sha256.hpp"
#include "common/where.hpp"
#include "out_of_memory.hpp"
#include "paths/cohort_names.hpp"
#include "paths/roots.hpp"
#include "table/tsv.hpp"

namespace quorvi {
namespace {

// Rewrites the prediction column in place, row by row, so an error at a later row leaves the
// earlier rows already labelled.
void label_clusters(LabelledTable& table) {
  const std::size_t column = table.column_position(predicted_cluster_column);
  for (std::size_t r = 0; r < table.rows(); ++r) {
    double cluster = table.number(r, column);
    // The last test refuses fractions: 2.5 lies within 1 to 5, but its cast gives 2, which
    // differs.
    if (cluster < 1 || cluster > 5 || cluster != static_cast<int>(cluster)) {
      throw Error("sample '" + excerpt(table.row_labels()[r]) + "' has no cluster from 1 to 5");
    }
    // Clusters count from 1 and the label array from 0, so cluster 3 takes cluster_labels[2].
    table.set_text(r, column, cluster_labels[static_cast<int>(cluster) - 1]);
  }
}

// The reduction and the checks of the matrix's content, before any network is loaded.
LabelledTable reduce_and_check(const LabelledTable& matrix, ClassificationRecord& cohort,
                               std::ostream& out) {
  LabelledTable reduced = construct_reduced_winning_version(matrix);
  // Stored in the record rather than in a local, because classify_samples hands the same states to
  // warn_where_views_fail afterwards.
  cohort.states = check_alteration_states(matrix);
  refuse_nothing_to_classify(cohort.states, matrix.source());
  for (std::string& text : state_warnings(cohort.states, matrix.source())) {
    warn(out, cohort.warnings, std::move(text));
  }
  return reduced;
}

LabelledTable classify_reduced(const LabelledTable& reduced, const std::string& resources_path,
                               ClassificationRecord& cohort, std::ostream& out) {
  EnsembleUse used;
  LabelledTable table = classify_samples_winning_model(reduced, resources_path, out, used);
  cohort.ensemble = std::move(used.ensemble);
  // Already printed, as the networks were loaded.
  for (std::string& text : used.warnings) cohort.warnings.push_back(std::move(text));
  table.set_index_name("sample");
  // Needs the numeric predictions, so it runs after the classification; callers get the column as
  // text.
  label_clusters(table);
  return table;
}

// Past this many, the feature labels that the q-value table lacks are only counted.
constexpr std::size_t kLabelsWithoutQValueNamed = 40;

// The view generator reads a cohort's matrix as stored, features by samples, and needs a q-value
// for every feature row; a matrix it cannot show is said so at upload, not when the views fail.
void warn_where_views_fail(const LabelledTable& matrix, const StateCheck& states,
                           const std::string& resources_path, ClassificationRecord& cohort,
                           std::ostream& out) {
  const std::string head = matrix.source() + ": ";
  // This warning does not end the check: the labels are still compared below, then taken from the
  // columns.
  if (states.samples_by_features) {
    warn(out, cohort.warnings,
         head +
             "the matrix is stored samples by features (no row is labelled MYD88); build_views "
             "reads a cohort's matrix features by samples, so it cannot show this cohort until "
             "the matrix is stored transposed");
  }
  // Without a q-value table no cohort can be shown, which build_views reports itself.
  const std::string q_values = q_value_table_path(resources_path);
  if (is_missing(q_values)) return;
  const LabelledTable q_table = parse_tsv(read_file(q_values), {.source_name = q_values});
  const auto known = label_positions(q_table.row_labels());
  const std::vector<std::string>& features =
      states.samples_by_features ? matrix.column_labels() : matrix.row_labels();
  std::size_t lacking = 0;
  std::string named;
  for (const std::string& feature : features) {
    if (known.contains(feature)) continue;
    // The count goes on past the limit while the list stops. With 43 labels lacking, 40 are named
    // and the text ends in "and 3 more". A label that occurs twice in the matrix counts twice.
    if (++lacking <= kLabelsWithoutQValueNamed) {
      named += (named.empty() ? "" : ", ") + quoted_excerpt(feature);
    }
  }
  if (lacking == 0) return;
  if (lacking > kLabelsWithoutQValueNamed) {
    named += " and " + std::to_string(lacking - kLabelsWithoutQValueNamed) + " more";
  }
  warn(out, cohort.warnings,
       head + std::to_string(lacking) + (lacking == 1 ? " feature label" : " feature labels") +
           " of the matrix " + (lacking == 1 ? "has" : "have") + " no row in the q-value table " +
           quoted_path(q_values) + ", so build_views cannot show this cohort: " + named);
}

}  // namespace

// The part before the first space: "Demo set 1" gives "Demo". Without a space, find returns npos
// and substr keeps the whole text; a leading space gives an empty name.
std::string cohort_name_of(const std::string& display_text) {
  return display_text.substr(0, display_text.find(' '));
}

std::string checked_cohort_name(const std::string& display_text) {
  std::string name = cohort_name_of(display_text);
  // The name becomes part of a file name in classified_samples_path, where a slash would lead into
  // another folder.
  if (name.find('/') != std::string::npos) {
    throw Error("the cohort name '" + excerpt(name) +
                "' contains '/'; it must be a single file name");
  }
  const std::string loaded = without_trailing_two(name);
  if (loaded != name) {
    throw Error("the cohort name '" + excerpt(name) +
                "' ends in \"2\": the view generator reads '" + excerpt(name) +
                "' as the second copy of '" + excerpt(loaded) +
                "'; use a first word that does not end in \"2\", such as '" + excerpt(name) + "b'");
  }
  return name;
}

// "out" and "out/" give the same path. An empty folder gets no slash, so the file stays relative
// to the working directory instead of landing in the root.
std::string classified_samples_path(const std::string& output_folder,
                                    const std::string& cohort_name) {
  std::string path = output_folder;
  if (!path.empty() && path.back() != '/') path.push_back('/');
  return path + classified_samples_file_name(cohort_name);
}

std::string replaced_upload_text(const std::string& name, const EarlierUpload& earlier,
                                 const std::string& matrix_sha256) {
  std::string text =
      "the cohort " + quoted_excerpt(name) + " is already recorded in the dataset log";
  text += earlier.display_text ? " as " + quoted_excerpt(*earlier.display_text)
                               : std::string(" without a display text");
  text += "; this run replaces its table and its entry, and ";
  // Without a recorded hash there is nothing to compare, so the message says that the difference
  // is unknown rather than claiming either result.
  if (!earlier.matrix_sha256) {
    return text +
           "whether its input matrix differs is not known: there is no readable "
           "provenance record " +
           quoted_path(earlier.provenance_path);
  }
  if (*earlier.matrix_sha256 == matrix_sha256) {
    return text + "its input matrix is the same (sha256 " + matrix_sha256 + ")";
  }
  // A SHA-256 is 64 hexadecimal digits, so the limit shows a full digest and still bounds whatever
  // text the record held.
  return text + "its input matrix differs: sha256 " + excerpt(*earlier.matrix_sha256, 64) +
         " recorded in " + quoted_path(earlier.provenance_path) + ", " + matrix_sha256 +
         " for this input";
}

LabelledTable classify_matrix(const LabelledTable& matrix, const std::string& resources_path,
                              std::ostream& out, ClassificationRecord& record) {
  // Drops what an earlier run left, since warnings are appended. The path, hash and size of the
  // input stay at their defaults here; only classify_samples sets them.
  record = {};
  const LabelledTable reduced = reduce_and_check(matrix, record, out);
  return classify_reduced(reduced, resources_path, record, out);
}

LabelledTable classify_samples(const std::string& gsm_file, const std::string& output_path,
                               const std::string& cohort, const std::string& resources_path,
                               std::ostream& out, ClassificationRecord& record) {
  // Checked first, so a refused name ends the run before the matrix is read or a path is
  // announced.
  const std::string name = checked_cohort_name(cohort);
  const std::string path = classified_samples_path(output_path, name);
  out << "Predictions will be written to:\n\n " << path << '\n' << std::flush;
  const std::string matrix_name = "the alteration matrix '" + gsm_file + "'";
  std::string content =
      reporting_lack_of_memory("reading " + matrix_name, [&] { return read_file(gsm_file); });
  const LabelledTable matrix = reporting_lack_of_memory(
      "reading " + matrix_name, [&] { return parse_alteration_matrix(content, gsm_file); });
  // Cleared only once the matrix is parsed: an error up to here leaves the caller's record as it
  // was. The fields below must be set after this, and the hash before the text is released.
  record = {};
  record.table_path = path;
  record.matrix_sha256 = sha256_hex(content);
  record.matrix_size = content.size();
  // Once parsed and hashed the text is not needed: freeing it lowers the run's peak by its size.
  std::string().swap(content);
  LabelledTable table = reporting_lack_of_memory("classifying " + matrix_name, [&] {
    const LabelledTable reduced = reduce_and_check(matrix, record, out);
    // Sits between the two halves because it reads the states that reduce_and_check stores, and
    // its warnings then appear before the networks are loaded.
    warn_where_views_fail(matrix, record.states, resources_path, record, out);
    return classify_reduced(reduced, resources_path, record, out);
  });
  // Comes last, so a failure in reading or classifying ends the run before this write touches a
  // table already at that path.
  reporting_lack_of_memory("writing '" + path + "'", [&] { write_tsv(path, table); });
  return table;
}

}  // namespace quorvi
