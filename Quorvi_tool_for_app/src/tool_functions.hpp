#pragma once

#include <ostream>
#include <string>

#include "classify_generic.hpp"
#include "format_data.hpp"
#include "table/labelled_table.hpp"

namespace quorvi {

// The cohort name is the first piece of the display text split at every single space: a text
// that begins with a space gives the empty name, a tab stays part of it.
std::string cohort_name_of(const std::string& display_text);

// As cohort_name_of, but a name holding "/" is refused, so the table always lands directly in the
// output folder.
std::string checked_cohort_name(const std::string& display_text);

// The output folder, a "/" unless it is empty or ends with one, and
// "{cohort}_classified_samples.tsv".
std::string classified_samples_path(const std::string& output_folder,
                                    const std::string& cohort_name);

// A classified cohort with what went into it, for the run's provenance record.
struct ClassifiedCohort {
  // Rows in input order, row-label column "sample", PredictedCluster as the text C1 to C5.
  LabelledTable table;
  EnsembleIdentity ensemble;
  StateCheck states;  // the counts behind the warnings
  // Filled when the matrix was read from a file:
  std::string table_path;
  std::string matrix_sha256;
  std::size_t matrix_size = 0;
};

// Reduces and classifies an alteration matrix held in memory, first warning on `out` about cells
// that are not alteration states (the reduction still counts them, truncated).
ClassifiedCohort classify_matrix(const LabelledTable& matrix, const std::string& resources_path,
                                 std::ostream& out);

// The whole classification of a cohort: prints the first message, reads the matrix file (the
// bytes that are hashed are the bytes that are parsed), classifies it and writes the table.
ClassifiedCohort classify_cohort(const std::string& gsm_file, const std::string& output_path,
                                 const std::string& cohort, const std::string& resources_path,
                                 std::ostream& out);

// Reads, reduces and classifies the alteration matrix, writes the classified-samples table into
// the output folder and returns it: rows in input order, row-label column "sample",
// PredictedCluster as the text C1 to C5.
LabelledTable classify_samples(const std::string& gsm_file, const std::string& output_path,
                               const std::string& cohort, const std::string& resources_path,
                               std::ostream& out);

}  // namespace quorvi
