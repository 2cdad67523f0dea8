// The order of the heat map's columns, from the viewer configuration's initial sort.

#include "report/report_page.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/error_message.hpp"

namespace quorvi::report {
namespace {

// One column of the heat map with the values of its three annotation rows. A missing text is
// written "NA", a missing confidence is `nullopt`.
struct Sample {
  std::string cluster;
  std::string set;
  std::optional<double> confidence;
};

// A comparison's views as far as the sort reads them: the annotation rows and the configuration
// with the panels that the generator writes.
ViewFiles views_of(const std::vector<Sample>& samples, const Json& initial_sort) {
  // The annotation rows are parallel vectors, one entry per sample, so the loop must extend all of
  // them together. `config_path` serves the error messages; no such file is needed.
  ViewFiles views;
  views.config_path = "config.json";
  for (std::size_t i = 0; i < samples.size(); ++i) {
    views.heatmap.samples.push_back("s" + std::to_string(i));
    views.heatmap.clusters.push_back(samples[i].cluster);
    views.heatmap.sets.push_back(samples[i].set);
    views.heatmap.confidences.push_back(samples[i].confidence);
  }
  // A sort key names a panel's `id`, and the panel's `dataPrefix` leads on to the annotation row.
  // Alterations is there for its prefix "hmap", which belongs to no annotation row and so can't be
  // sorted by.
  views.config = {
      {"panels",
       Json::array({{{"id", "Cluster"}, {"dataPrefix", "cluster"}, {"label", "Cluster"}},
                    {{"id", "Set"}, {"label", "Set"}, {"dataPrefix", "set"}},
                    {{"id", "Confidence"}, {"label", "Confidence"}, {"dataPrefix", "confidence"}},
                    {{"id", "Alterations"}, {"dataPrefix", "hmap"}}})},
      {"initialSort", initial_sort}};
  return views;
}

Json sort_by(const std::vector<std::pair<std::string, int>>& keys) {
  Json sort = Json::array();
  for (const auto& [panel, order] : keys) sort.push_back({{"panel", panel}, {"order", order}});
  return sort;
}

// Has to stand before `sort_cases`, which copies it: objects at namespace scope in one file are
// initialised in the order of their definitions.
const Json viewer_sort = sort_by({{"Cluster", 1}, {"Set", 1}, {"Confidence", -1}});

// `order` lists positions in `samples` from the leftmost column on, not the rank of each sample.
struct SortCase {
  std::string name;
  std::vector<Sample> samples;
  Json sort;
  std::vector<std::size_t> order;
};

const std::vector<SortCase> sort_cases = {
    {"ClusterThenSetThenConfidenceDescending",
     {{"C2", "A", 0.5}, {"C1", "B", 0.9}, {"C1", "A", 0.4}, {"C1", "A", 0.8}, {"C2", "A", 0.7}},
     viewer_sort,
     {3, 2, 1, 4, 0}},
    {"TiesKeepTheirOrder",
     {{"C3", "A", 0.5}, {"C3", "A", 0.5}, {"C1", "B", 0.5}, {"C3", "A", 0.5}},
     viewer_sort,
     {2, 0, 1, 3}},
    {"MissingValuesLastInEitherDirection",
     {{"NA", "A", 0.9}, {"C1", "A", std::nullopt}, {"C1", "A", 0.2}, {"C1", "NA", 0.9}},
     viewer_sort,
     {2, 1, 3, 0}},
    {"TextsByCodePoint",
     {{"C1", "\xc3\x84rzte", 0.5}, {"C1", "Zeta", 0.5}, {"C1", "alpha", 0.5}},
     sort_by({{"Set", 1}}),
     {1, 2, 0}},
    {"ConfidenceAscendingByValue",
     {{"C1", "A", 0.25}, {"C1", "A", 0.125}, {"C1", "A", 1.0}},
     sort_by({{"Confidence", 1}}),
     {1, 0, 2}},
    {"NoKeysKeepTheFileOrder", {{"C2", "B", 0.1}, {"C1", "A", 0.9}}, Json::array(), {0, 1}},
};

// GoogleTest finds this overload by argument lookup and prints a failing case by its name.
void PrintTo(const SortCase& sort_case, std::ostream* out) { *out << sort_case.name; }

class InitialSort : public ::testing::TestWithParam<SortCase> {};

TEST_P(InitialSort, OrdersTheColumns) {
  EXPECT_EQ(initial_sort_order(views_of(GetParam().samples, GetParam().sort)), GetParam().order);
}

// The case names become part of the test names, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, InitialSort, ::testing::ValuesIn(sort_cases),
                         [](const auto& info) { return info.param.name; });

// Two failures are told apart: a key whose panel is not in the configuration, and one whose panel
// exists but has no annotation row behind it. Both messages name the configuration file and the
// panel.
TEST(InitialSort, NamesAPanelItCannotSortBy) {
  const std::vector<Sample> samples = {{"C1", "A", 0.5}};
  EXPECT_EQ(testing_support::error_message([&] {
              initial_sort_order(views_of(samples, sort_by({{"Clusters", 1}})));
            }),
            "viewer configuration 'config.json': initialSort names the panel 'Clusters', which it "
            "does not have");
  EXPECT_EQ(testing_support::error_message([&] {
              initial_sort_order(views_of(samples, sort_by({{"Alterations", 1}})));
            }),
            "viewer configuration 'config.json': initialSort names the panel 'Alterations', "
            "whose data is not an annotation row of the heat map");
}

}  // namespace
}  // namespace quorvi::report
