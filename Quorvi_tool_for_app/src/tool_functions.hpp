#pragma once

#include <ostream>
#include <string>

#include "table/labelled_table.hpp"

namespace quorvi {

// The cohort name is the first piece of the display text split at every single space: a text
// that begins with a space gives the empty name, a tab stays part of it.
std::string cohort_name_of(const std::string& display_text);

// As cohort_name_of, but a name holding "/" is refused, so the table always lands directly in the
// output folder.
std::string checked_cohort_name(const std::string& display_text);

// The output folder, a "/" unless it is empty or ends with one, and "{cohort}_classified_samples.tsv".
std::string classified_samples_path(const std::string& output_folder,
                                    const std::string& cohort_name);

// Reads, reduces and classifies the alteration matrix, writes the classified-samples table into
// the output folder and returns it: rows in input order, row-label column "sample",
// PredictedCluster as the text C1 to C5.
LabelledTable classify_samples(const std::string& gsm_file, const std::string& output_path,
                               const std::string& cohort, const std::string& resources_path,
                               std::ostream& out);

}  // namespace quorvi
