// Writes the view files of a comparison of two synthetic cohorts, as build_views writes them, and
// keeps them: the report benchmark reads them.
//
//   make_comparison SAMPLES_PER_COHORT ROOT BUILD_VIEWS_PROGRAM
//
// Prints the user-data root; the comparison is named Trial and REFA2.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "tests/support/cohort_builder.hpp"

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

  const pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    ::execl(argv[3], argv[3], "Trial", "REFA2", tree.user_data.c_str(), tree.resources.c_str(),
            tree.dataset_log.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << "build_views failed\n";
    return 1;
  }
  std::cout << tree.user_data << '\n';
  return 0;
}
