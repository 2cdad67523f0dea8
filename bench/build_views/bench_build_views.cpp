// Times a comparison of two synthetic cohorts phase by phase, as build_views runs them, and then
// the program itself end to end.
//
//   bench_build_views SAMPLES_PER_COHORT [BUILD_VIEWS_PROGRAM [POINTS_CSV]]
//
// POINTS_CSV receives the rows that the embedding takes (samples by reduced features), for timing
// another engine's embedding of the same rows.
//
// Peak memory is the resident high-water mark of each phase: it is reset before the phase
// (Linux's clear_refs) and read afterwards, so it includes what earlier phases still hold.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>

#include "cohorts.hpp"
#include "common/files.hpp"
#include "common/sha256.hpp"
#include "json_io/json_io.hpp"
#include "json_io/token_writer.hpp"
#include "paths/provenance_names.hpp"
#include "table/render.hpp"
#include "table/tsv.hpp"
#include "tests/support/cohort_builder.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/test_folder.hpp"
#include "umap_utils.hpp"
#include "varigrid_utils.hpp"

namespace {

using namespace quorvi;

long resident_peak_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void reset_resident_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void phase(const char* name, const std::function<void()>& work) {
  reset_resident_peak();
  const auto start = std::chrono::steady_clock::now();
  work();
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  std::printf("%-22s %9.3f s %9.1f MiB\n", name, seconds.count(), resident_peak_kib() / 1024.0);
  std::fflush(stdout);
}

// Discards the renderings, which the program prints to standard output.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: bench_build_views SAMPLES_PER_COHORT [BUILD_VIEWS_PROGRAM]\n";
    return 2;
  }
  const std::size_t samples = std::stoul(argv[1]);
  const testing_support::TestFolder folder("bench_build_views");
  const std::string root = folder.path();

  const cohort_builder::RunTree tree =
      cohort_builder::make_run_tree(root, cohort_builder::matrix_features());
  cohort_builder::add_uploaded_cohort(tree, {"Trial", samples, 3, {}, ""});
  // As the classifier leaves an upload, so that the run checks the matrix against its record.
  Json record = Json::object();
  record["input_matrix"] = Json::object();
  record["input_matrix"]["sha256"] =
      sha256_hex(read_file(alteration_matrix_path(tree.user_data, "Trial")));
  write_json_file(provenance_path(uploaded_classification_path(tree.user_data, "Trial")), record);
  cohort_builder::add_reference_cohort(tree, {"REFA", samples, 4, {}, ""});
  std::printf("two cohorts of %zu samples, %zu features\n", samples,
              cohort_builder::matrix_features().size());
  std::printf("%-22s %11s %13s\n", "phase", "wall", "peak RSS");

  NullBuffer null_buffer;
  std::ostream null_out(&null_buffer);
  const ViewPaths paths = view_paths(tree.user_data, "Trial", "REFA2");
  RunTables run;
  LabelledTable reduced;
  std::vector<float> embedding;
  LabelledTable u;

  const auto total_start = std::chrono::steady_clock::now();
  phase("loading", [&] {
    CohortTables first = get_info("Trial", tree.user_data, tree.resources, tree.dataset_log);
    std::optional<CohortTables> second =
        get_info("REFA2", tree.user_data, tree.resources, tree.dataset_log);
    add_second_cohort_suffix(*second);
    run = assemble_run(std::move(first), std::move(second));
  });
  phase("reduction", [&] { reduced = reduce_joined_matrix(run.overall_set); });
  phase("embedding", [&] {
    // Each step's own time, on lines of their own, as the steps end.
    auto step_start = std::chrono::steady_clock::now();
    embedding = embed_reduced_features(reduced, [&](const char* step) {
      const auto now = std::chrono::steady_clock::now();
      const std::chrono::duration<double> seconds = now - step_start;
      std::printf("  %-20s %9.3f s\n", step, seconds.count());
      step_start = now;
    });
  });
  if (argc > 3) {
    std::ofstream csv(argv[3]);
    for (std::size_t row = 0; row < reduced.rows(); ++row)
      for (std::size_t column = 0; column < reduced.columns(); ++column)
        csv << reduced.number(row, column) << (column + 1 < reduced.columns() ? ',' : '\n');
  }
  phase("coordinates", [&] {
    null_out << "reduced_df: ";
    render_table(reduced, null_out);
    u = attach_umap_coords(run.overall_set, reduced, embedding, run.classification, null_out);
  });
  phase("predictions writer", [&] {
    write_file_atomically(paths.predictions, format_tsv(predictions_table(run.classification)));
  });
  phase("heat-map writer", [&] {
    const HeatmapData heatmap = format_varigrid_json(
        joined_matrix(run.overall_set), annotation_rows(run.overall_set), tree.resources);
    write_file_atomically_in_pieces(
        paths.heatmap, [&](const PieceWriter& write) { stream_heatmap_json(heatmap, write); });
  });
  phase("configuration writer", [&] {
    const LabelledTable annotations = annotation_rows(run.overall_set);
    check_sample_clusters(annotations);
    write_json_file(paths.config, format_varigrid_config(tree.resources, cluster_order(annotations),
                                                         &*run.second_matrix));
  });
  phase("figure writer", [&] {
    write_file_atomically(paths.figure, json_string(create_umap_fig(run.samples1, u, "Trial",
                                                                    run.samples2, u, "REFA2")));
  });
  const std::chrono::duration<double> total = std::chrono::steady_clock::now() - total_start;
  std::printf("%-22s %9.3f s\n", "all phases", total.count());
  std::fflush(stdout);

  if (argc > 2) {
    // The program itself, as the hosting application starts it.
    const auto start = std::chrono::steady_clock::now();
    testing_support::Launch launch{
        argv[2],
        {"Trial", "REFA2", tree.user_data, tree.resources, tree.dataset_log},
        folder.path("streams")};
    launch.working_folder = std::filesystem::current_path().string();
    std::filesystem::create_directories(launch.folder);
    const testing_support::Outcome outcome = testing_support::launch_and_wait(launch);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::printf("%-22s %9.3f s %9.1f MiB  (exit status %d)\n", "build_views program",
                seconds.count(), outcome.peak_memory_kb / 1024.0, outcome.run.exit_status);
  }
  return 0;
}
