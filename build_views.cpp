// build_views: the view files of one cohort, or of two compared, for the hosting application.
//
//   build_views COHORT1 COHORT2|noset2 USER_DATA_PATH RESOURCES_PATH DATASET_LOG_PATH
//
// Writes, in this order, the predictions table, the heat-map data, the viewer configuration and
// the scatter figure under USER_DATA_PATH/files. Standard output carries the renderings of the
// coordinates step; a failure prints one line on standard error and exits with status 1, leaving
// the files written before it.

#include <exception>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>

#include "cohorts.hpp"
#include "common/error.hpp"
#include "common/files.hpp"
#include "json_io/json_io.hpp"
#include "table/tsv.hpp"
#include "umap_utils.hpp"
#include "varigrid_utils.hpp"

namespace quorvi {

void build_views(const std::string& cohort1, const std::string& cohort2,
                 const std::string& user_data_path, const std::string& resources_path,
                 const std::string& dataset_log_path, std::ostream& out) {
  check_cohort_argument(cohort1);
  check_cohort_argument(cohort2);
  const bool two_cohorts = cohort2 != no_second_cohort;

  CohortTables first = get_info(cohort1, user_data_path, resources_path, dataset_log_path);
  std::optional<CohortTables> second;
  if (two_cohorts) {
    second = get_info(cohort2, user_data_path, resources_path, dataset_log_path);
    add_second_cohort_suffix(*second);
  }
  RunTables run = assemble_run(std::move(first), std::move(second));
  const LabelledTable u = add_umap_coords_to_df(run.overall_set, run.classification, out);

  // Each file is complete before it is written and before the next one is computed, so a failure
  // leaves the files of the earlier steps and the old versions of the later ones.
  const ViewPaths paths = view_paths(user_data_path, cohort1, cohort2);
  write_file_atomically(paths.predictions, format_tsv(predictions_table(run.classification)));

  const LabelledTable annotations = annotation_rows(run.overall_set);
  const HeatmapData heatmap =
      build_heatmap_data(joined_matrix(run.overall_set), annotations, resources_path);
  write_file_atomically_in_pieces(
      paths.heatmap, [&](const PieceWriter& write) { stream_heatmap_json(heatmap, write); });

  check_sample_clusters(annotations);
  const LabelledTable* second_matrix = run.second_matrix ? &*run.second_matrix : nullptr;
  write_json_file(paths.config, format_varigrid_config(resources_path, cluster_order(annotations),
                                                       second_matrix));

  const std::string figure =
      two_cohorts ? create_umap_fig(run.samples1, u, cohort1, run.samples2, u, cohort2)
                  : create_umap_fig(run.samples1, u, cohort1);
  // The figure file holds the figure's text as one JSON string, which the reader decodes twice.
  write_file_atomically(paths.figure, dump_json(Json(figure)));
}

}  // namespace quorvi

int main(int argc, char** argv) {
  try {
    if (argc < 6) {
      throw quorvi::Error(
          "expected five arguments: COHORT1 COHORT2|noset2 USER_DATA_PATH RESOURCES_PATH "
          "DATASET_LOG_PATH");
    }
    quorvi::build_views(argv[1], argv[2], argv[3], argv[4], argv[5], std::cout);
    std::cout.flush();
    if (!std::cout) throw quorvi::Error("cannot write to standard output");
  } catch (const std::exception& error) {
    std::cerr << "build_views: " << quorvi::one_line(error.what()) << '\n';
    return 1;
  }
  return 0;
}
