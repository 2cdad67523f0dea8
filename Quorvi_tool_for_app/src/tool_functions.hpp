#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "classify_generic.hpp"
#include "format_data.hpp"
#include "table/labelled_table.hpp"

namespace quorvi {

// The cohort name is the first piece of the display text split at every single space: a text
// that begins with a space gives the empty name, a tab stays part of it.
std::string cohort_name_of(const std::string& display_text);

// As cohort_name_of, but a name holding "/" is refused, so the table always lands directly in the
// output folder, and so is a name that the view generator would read as another cohort's second
// copy (paths/cohort_names.hpp: "Batch2" loads "Batch").
std::string checked_cohort_name(const std::string& display_text);

// The output folder, a "/" unless it is empty or ends with one, and
// "{cohort}_classified_samples.tsv".
std::string classified_samples_path(const std::string& output_folder,
                                    const std::string& cohort_name);

// What the dataset log and the provenance record beside the old table say of an earlier upload
// under the same cohort name, which this run replaces.
struct EarlierUpload {
  std::optional<std::string> display_text;   // none when its log entry holds no text
  std::string provenance_path;               // where its record was looked for
  std::optional<std::string> matrix_sha256;  // none without a readable record
};

// A classified cohort with what went into it, for the run's provenance record.
struct ClassifiedCohort {
  // Rows in input order, row-label column "sample", PredictedCluster as the text C1 to C5.
  LabelledTable table;
  EnsembleIdentity ensemble;
  StateCheck states;                  // the counts behind the warnings
  std::vector<std::string> warnings;  // every warning printed, in order, after "warning: "
  // Filled when the matrix was read from a file:
  std::string table_path;
  std::string matrix_sha256;
  std::size_t matrix_size = 0;
};

// Reduces and classifies an alteration matrix held in memory, first warning on `out` about its
// content (cells that are not alteration states, which the reduction still counts, truncated;
// samples without any state; data types that no sample shows). A matrix whose samples hold no
// state at all is refused.
ClassifiedCohort classify_matrix(const LabelledTable& matrix, const std::string& resources_path,
                                 std::ostream& out);

// The whole classification of a cohort: prints the first message, reads the matrix file (the
// bytes that are hashed are the bytes that are parsed), classifies it as classify_matrix does,
// warns when the view generator could not show it, and writes the table.
ClassifiedCohort classify_cohort(const std::string& gsm_file, const std::string& output_path,
                                 const std::string& cohort, const std::string& resources_path,
                                 std::ostream& out);

// The warning, after "warning: ", of a run that replaces an earlier upload of the cohort name
// (a re-used first word: "Smith 2020 discovery", then "Smith 2023 validation"): its display text,
// and whether the matrix differs from the one its provenance record names.
std::string replaced_upload_text(const std::string& name, const EarlierUpload& earlier,
                                 const std::string& matrix_sha256);

// Reads, reduces and classifies the alteration matrix, writes the classified-samples table into
// the output folder and returns it: rows in input order, row-label column "sample",
// PredictedCluster as the text C1 to C5.
LabelledTable classify_samples(const std::string& gsm_file, const std::string& output_path,
                               const std::string& cohort, const std::string& resources_path,
                               std::ostream& out);

}  // namespace quorvi
