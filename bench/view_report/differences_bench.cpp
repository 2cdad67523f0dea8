// Times the tested differences between the two cohorts of a comparison, as view_report computes
// them for its page: the cluster and feature tests from the view files, and the two tables and
// the page's data made from them. Then the same tests on features altered in half the samples of
// each cohort, where the conditional distributions are widest.
//
//   differences_bench USER_DATA_PATH COHORT1 COHORT2 [REPEATS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "report/cohort_differences.hpp"
#include "report/view_files.hpp"
#include "stats/fisher_exact.hpp"
#include "table/tsv.hpp"

namespace {

// The fastest and the median of the repeats, in seconds.
std::pair<double, double> timed(int repeats, const std::function<void()>& work) {
  std::vector<double> seconds;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  return {seconds.front(), seconds[seconds.size() / 2]};
}

void print(const char* what, std::pair<double, double> seconds) {
  std::printf("  %-58s %.4f s fastest, %.4f s median\n", what, seconds.first, seconds.second);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: differences_bench USER_DATA_PATH COHORT1 COHORT2 [REPEATS]\n";
    return 2;
  }
  using namespace quorvi::report;
  const int repeats = argc > 4 ? std::stoi(argv[4]) : 5;
  const ViewFiles views = read_view_files(argv[1], {argv[2], argv[3]});
  const auto missing = missing_data_types_of(views.comparison, argv[1]);
  CohortDifferences differences;
  const auto tests = timed(repeats, [&] { differences = compare_cohorts(views, missing); });
  std::size_t tested = 0;
  for (const FeatureDifference& row : differences.features) {
    tested += row.untested_because.empty() ? 1 : 0;
  }
  std::printf("%zu samples, %zu features (%zu tested)\n", views.heatmap.samples.size(),
              differences.features.size(), tested);
  print("cluster and feature tests from the view files", tests);
  std::size_t bytes = 0;
  print("the two tables and the page's data", timed(repeats, [&] {
          bytes = quorvi::format_tsv(clusters_table(differences)).size() +
                  quorvi::format_tsv(features_table(differences)).size() +
                  quorvi::dump_json_compact(differences_page_data(differences)).size();
        }));

  // The widest case: each of 158 features altered in about half of two cohorts of 50,000.
  double sink = 0.0;
  print("158 features altered in half of 50,000 + 50,000 samples", timed(repeats, [&] {
          for (std::int64_t f = 0; f < 158; ++f) {
            const quorvi::stats::TwoByTwo table{25000 + 10 * f, 25000 - 10 * f, 25000 - 7 * f,
                                                25000 + 7 * f};
            const auto ratio = quorvi::stats::conditional_odds_ratio(table);
            sink += quorvi::stats::fisher_exact_p(table) + ratio.estimate + ratio.low + ratio.high;
          }
        }));
  std::printf("  (%zu bytes of tables and data; checksum %.6g)\n", bytes, sink);
  return 0;
}
