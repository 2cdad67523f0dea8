// Writes the view files of a comparison of two synthetic cohorts, as build_views writes them, and
// keeps them: the report benchmark reads them.
//
//   make_comparison SAMPLES_PER_COHORT ROOT BUILD_VIEWS_PROGRAM
//
// Prints the user-data root; the comparison is named Trial and REFA2.

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "tests/support/cohort_builder.hpp"
#include "tests/support/run_program.hpp"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: make_comparison SAMPLES_PER_COHORT ROOT BUILD_VIEWS_PROGRAM\n";
    return 2;
  }
  namespace builder = quorvi::cohort_builder;
  const std::size_t samples = std::stoul(argv[1]);
  const std::string root = argv[2];
  std::filesystem::create_directories(root);
  const builder::RunTree tree = builder::make_run_tree(root, builder::matrix_features());
  builder::add_uploaded_cohort(tree, {"Trial", samples, 3, {}, ""});
  builder::add_reference_cohort(tree, {"REFA", samples, 4, {}, ""});

  const std::string streams = root + "/build_views_streams";
  std::filesystem::create_directories(streams);
  const quorvi::testing_support::ProgramRun run = quorvi::testing_support::run_program(
      argv[3], {"Trial", "REFA2", tree.user_data, tree.resources, tree.dataset_log}, "", streams);
  if (run.exit_status != 0) {
    std::cerr << "build_views failed: " << run.err;
    return 1;
  }
  std::cout << tree.user_data << '\n';
  return 0;
}
