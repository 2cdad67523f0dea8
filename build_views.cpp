// build_views: the view files of one cohort, or of two compared, for the hosting application.
//
//   build_views <cohort1> <cohort2|noset2> <user_data_path> <resources_path> <dataset_log_path>
//
// Writes, in this order, the predictions table, the heat-map data, the viewer configuration and
// the scatter figure under <user_data_path>/files. Standard output carries the renderings of the
// coordinates step; a failure prints one line on standard error and exits with status 1, leaving
// the files written before it.

#include <algorithm>
#include <cstddef>
#include <exception>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cohorts.hpp"
#include "common/cli.hpp"
#include "common/error.hpp"
#include "common/files.hpp"
#include "common/platform.hpp"
#include "json_io/json_io.hpp"
#include "json_io/token_writer.hpp"
#include "paths/dataset_log.hpp"
#include "paths/provenance_names.hpp"
#include "paths/roots.hpp"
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
  // A cohort compared with itself is loaded twice, but each doubt is said once.
  std::vector<std::string> warnings = first.warnings;
  for (const std::string& warning : second ? second->warnings : std::vector<std::string>{}) {
    if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end()) {
      warnings.push_back(warning);
    }
  }
  for (const std::string& warning : warnings) out << "warning: " << warning << '\n';
  RunTables run = assemble_run(std::move(first), std::move(second));
  const LabelledTable u = add_umap_coords_to_df(run.overall_set, run.classification, out);

  // Every view is built, and so checked, before the first is written: a run that fails leaves
  // the views of the last complete run, not new ones beside old ones that they contradict.
  const LabelledTable predictions = predictions_table(run.classification);
  const LabelledTable annotations = annotation_rows(run.overall_set);
  const HeatmapData heatmap =
      format_varigrid_json(joined_matrix(run.overall_set), annotations, resources_path);
  check_sample_clusters(annotations);
  const LabelledTable* second_matrix = run.second_matrix ? &*run.second_matrix : nullptr;
  const Json config =
      format_varigrid_config(resources_path, cluster_order(annotations), second_matrix);
  const std::string figure =
      two_cohorts ? create_umap_fig(run.samples1, u, cohort1, run.samples2, u, cohort2)
                  : create_umap_fig(run.samples1, u, cohort1);

  // Each file is complete before it is written, so a failed write leaves the files of the
  // earlier steps and the old versions of the later ones.
  const ViewPaths paths = view_paths(user_data_path, cohort1, cohort2);
  write_file_atomically(paths.predictions, format_tsv(predictions));
  write_file_atomically_in_pieces(
      paths.heatmap, [&](const PieceWriter& write) { stream_heatmap_json(heatmap, write); });
  write_json_file(paths.config, config);
  // The figure file holds the figure's text as one JSON string, which the reader decodes twice.
  write_file_atomically(paths.figure, json_string(figure));
}

namespace {

// A line of a file list: the path, then what the file holds, from the column where the list aligns
// its descriptions (at least three spaces on).
std::string listed(const std::string& path, std::string_view what = {}, std::size_t column = 0) {
  if (what.empty()) return "  " + path + "\n";
  const std::size_t gap = column >= path.size() + 3 ? column - path.size() : 3;
  return "  " + path + std::string(gap, ' ') + std::string(what) + "\n";
}

std::string help_text() {
  const std::string user_data = "<user_data_path>";
  const std::string resources = "<resources_path>";
  const std::string uploaded = dump_json(Json(uploaded_member));
  const std::string q_values = q_value_table_path(resources);
  const std::string viewer_template = viewer_template_path(resources);
  const std::size_t column = std::max(q_values.size(), viewer_template.size()) + 3;
  const ViewPaths written = view_paths(user_data, "<cohort1>", "<cohort2>");
  return R"(Builds the view files that show one cohort, or compare two: a predictions table with the
UMAP coordinates of every sample, the co-mutation heat-map data, its viewer configuration and
the UMAP scatter figure. The host passes all five arguments.

Arguments:
  cohort1           the name of the first cohort
  cohort2           the name of the second cohort, or noset2 for a view of cohort1 alone
  user_data_path    the user-data root: uploaded cohorts and the view files
  resources_path    the resources root (only read): the reference cohorts
  dataset_log_path  the dataset log; a cohort named under its member )" +
         uploaded + R"( is read from
                    the user-data root, any other from the resources root

A cohort name that ends in 2 is looked up without that 2, so naming a cohort again with a 2
compares it with itself; such a name that is itself recorded as uploaded, or shipped as a
reference cohort, is refused. Neither name may contain '/'. An uploaded cohort's matrix must be
the one that its provenance record names: after replacing the matrix, classify it again.

Read, for a cohort <c> named under )" +
         uploaded + ":\n" +
         listed(alteration_matrix_path(user_data, "<c>"),
                "its alteration matrix, features by samples") +
         listed(uploaded_classification_path(user_data, "<c>")) +
         listed(provenance_path(uploaded_classification_path(user_data, "<c>")),
                "its provenance record, when there is one") +
         "Read, for a reference cohort <c>:\n" + listed(alteration_matrix_path(resources, "<c>")) +
         listed(reference_predictions_path(resources, "<c>")) + "Read always:\n" +
         listed(q_values, "the q-value of every feature", column) +
         listed(viewer_template, "the viewer template", column) +
         "Written, in this order, with <cohort1> and <cohort2> as given:\n" +
         listed(written.predictions) + listed(written.heatmap) + listed(written.config) +
         listed(written.figure) +
         R"(No folder is created: the four output folders must exist.

Exit status:
  0  all four view files are written
  1  any failure, described by one line on standard error; the view files written before it
     stay, the later ones keep their old content
)";
}

// A run builds and drops tables of megabytes one after another. By default the allocator soon maps
// each from the system and unmaps it when freed, so the next one faults in fresh zeroed pages
// again; from the heap, freed blocks are reused (measured at 25,000 + 25,000 samples: about 0.4 s,
// 12 %, less, and a 16 MB lower peak). 32 MiB is the largest threshold the allocator takes; larger
// blocks are still mapped.
void keep_freed_memory() { platform::keep_freed_blocks_in_heap(std::size_t{32} << 20); }

void run(char* const* arguments, std::ostream& out) {
  build_views(arguments[0], arguments[1], arguments[2], arguments[3], arguments[4], out);
}

}  // namespace
}  // namespace quorvi

int main(int argc, char** argv) {
  quorvi::keep_freed_memory();
  const std::string help = quorvi::help_text();
  return quorvi::run_main(
      argc, argv,
      {"build_views",
       "<cohort1> <cohort2|noset2> <user_data_path> <resources_path> <dataset_log_path>", help,
       quorvi::run});
}
