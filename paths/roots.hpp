#pragma once

#include <string>

// Where every file lies under the two roots that the hosting application passes to the programs:
// the user-data root (uploaded matrices, classifications, view files) and the read-only resources
// root (networks, reference cohorts, q-values, the viewer template). A root is joined to its
// folders with one '/', as the application passes it, without a trailing '/'.

namespace quorvi {

// The alteration matrix of a cohort, uploaded (under the user-data root) or a reference (under the
// resources root): both roots keep matrices in the same place, "{cohort}.tsv" in this folder
// (without a trailing '/').
std::string alteration_matrix_folder(const std::string& root);
std::string alteration_matrix_path(const std::string& root, const std::string& cohort);

// --- Written by the classifier, read by the generator -----------------------------------------

// The classified-samples table's file name, in whatever folder the classifier is told to write.
std::string classified_samples_file_name(const std::string& cohort);
// The folder the hosting application has the classifier write into, without a trailing '/'.
std::string classifier_output_folder(const std::string& user_data_path);
// Where the generator finds an uploaded cohort's classified-samples table.
std::string uploaded_classification_path(const std::string& user_data_path,
                                         const std::string& cohort);

// --- The resources root ------------------------------------------------------------------------

// The folder of the ensemble's parameter files, with a trailing '/'.
std::string model_folder(const std::string& resources_path);
// A reference cohort's classification with its embedding coordinates: the predictions table of a
// one-cohort run, kept under the resources root.
std::string reference_predictions_path(const std::string& resources_path,
                                       const std::string& cohort);
std::string q_value_table_path(const std::string& resources_path);
// A file whose presence marks the networks as demo networks, not for research use; the classifier
// records it in the provenance, and the report says so.
std::string demo_marker_path(const std::string& resources_path);
std::string viewer_template_path(const std::string& resources_path);

// --- The view files of one generator run --------------------------------------------------------
// Named after the run's two cohort arguments as given (the second may be "noset2").

// The folder of predictions tables (without a trailing '/'): a run's under the user-data root, the
// reference cohorts' under the resources root.
std::string predictions_folder(const std::string& root);

std::string predictions_path(const std::string& user_data_path, const std::string& cohort1,
                             const std::string& cohort2);
std::string heatmap_data_path(const std::string& user_data_path, const std::string& cohort1,
                              const std::string& cohort2);
std::string viewer_config_path(const std::string& user_data_path, const std::string& cohort1,
                               const std::string& cohort2);
std::string figure_path(const std::string& user_data_path, const std::string& cohort1,
                        const std::string& cohort2);

// All four, in the order a run writes them.
struct ViewPaths {
  std::string predictions;
  std::string heatmap;
  std::string config;
  std::string figure;
};
ViewPaths view_paths(const std::string& user_data_path, const std::string& cohort1,
                     const std::string& cohort2);

}  // namespace quorvi
