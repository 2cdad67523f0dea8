/*
 * Builds paths by joining text alone: nothing here looks at the disk, creates a folder or checks a
 * name. File paths are built from the folder functions where one exists, so a folder moved there
 * moves for writer and reader alike.
 */
#include "paths/roots.hpp"

#include "paths/cohort_names.hpp"

namespace quorvi {

namespace {

// The order counts: A with B gives "A_B", B with A gives "B_A", so swapped arguments name
// different view files.
std::string pair_of(const std::string& cohort1, const std::string& cohort2) {
  return cohort1 + "_" + cohort2;
}

}  // namespace

std::string alteration_matrix_folder(const std::string& root) { return root + "/files/gsms"; }

std::string alteration_matrix_path(const std::string& root, const std::string& cohort) {
  return alteration_matrix_folder(root) + "/" + cohort + ".tsv";
}

// provenance_path cuts the ".tsv" off this name: "A_classified_samples.tsv" leads to
// "A_classified_samples.provenance.json".
std::string classified_samples_file_name(const std::string& cohort) {
  return cohort + "_classified_samples.tsv";
}

std::string classifier_output_folder(const std::string& user_data_path) {
  return user_data_path + "/src/py/Quorvi_tool_for_app/classifications";
}

// Finds the table only if the classifier was given classifier_output_folder as its output folder,
// since that program takes the folder as an argument.
std::string uploaded_classification_path(const std::string& user_data_path,
                                         const std::string& cohort) {
  return classifier_output_folder(user_data_path) + "/" + classified_samples_file_name(cohort);
}

// The closing '/' matters: listed_model_files starts its backward search just before it to find
// the last folder's name.
std::string model_folder(const std::string& resources_path) {
  return resources_path +
         "/src/py/Quorvi_tool_for_app/saved_models/"
         "FINALMODEL_NN_evaluation_seeds1_100_folds5_reducedV3.4_removeN5/";
}

std::string reference_predictions_path(const std::string& resources_path,
                                       const std::string& cohort) {
  // The resources root stands in for the user-data root here. For cohort A under "/r" this gives
  // "/r/files/classifications/A_noset2_predictions.tsv".
  return predictions_path(resources_path, cohort, no_second_cohort);
}

// The classifier tests only that a regular file is there, so its content has no effect on the
// provenance record.
std::string demo_marker_path(const std::string& resources_path) {
  return resources_path + "/files/demo_networks.txt";
}

std::string q_value_table_path(const std::string& resources_path) {
  return resources_path + "/files/data/fisher_exact.tsv";
}

std::string viewer_template_path(const std::string& resources_path) {
  return resources_path + "/files/config/config.json";
}

std::string predictions_folder(const std::string& root) { return root + "/files/classifications"; }

std::string predictions_path(const std::string& user_data_path, const std::string& cohort1,
                             const std::string& cohort2) {
  return predictions_folder(user_data_path) + "/" + pair_of(cohort1, cohort2) + "_predictions.tsv";
}

std::string heatmap_data_path(const std::string& user_data_path, const std::string& cohort1,
                              const std::string& cohort2) {
  return user_data_path + "/files/data/dlbcl_" + pair_of(cohort1, cohort2) + "_data.json";
}

std::string viewer_config_path(const std::string& user_data_path, const std::string& cohort1,
                               const std::string& cohort2) {
  return user_data_path + "/files/config/config_" + pair_of(cohort1, cohort2) + ".json";
}

std::string figure_path(const std::string& user_data_path, const std::string& cohort1,
                        const std::string& cohort2) {
  return user_data_path + "/files/plots/umap_plotly_" + pair_of(cohort1, cohort2) + ".json";
}

ViewPaths view_paths(const std::string& user_data_path, const std::string& cohort1,
                     const std::string& cohort2) {
  // The values fill ViewPaths by position and are all strings, so an order that differs from the
  // struct's would still compile and mix up the files.
  return {predictions_path(user_data_path, cohort1, cohort2),
          heatmap_data_path(user_data_path, cohort1, cohort2),
          viewer_config_path(user_data_path, cohort1, cohort2),
          figure_path(user_data_path, cohort1, cohort2)};
}

}  // namespace quorvi
