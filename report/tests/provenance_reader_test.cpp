// Which cohorts of a comparison the page traces, and under which names: the generator loads a
// cohort argument without one trailing "2", so those are the files of its calls, and a cohort
// compared with itself is traced once.

#include "report/provenance_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_folder.hpp"

namespace quorvi::report {
namespace {

struct Origin {
  std::string name;
  std::string loaded_name;
  bool uploaded;
  bool has_record;
  bool operator==(const Origin&) const = default;
};

void PrintTo(const Origin& o, std::ostream* out) {
  *out << o.name << " as " << o.loaded_name << (o.uploaded ? ", uploaded" : ", reference")
       << (o.has_record ? ", with a record" : "");
}

struct OriginCase {
  std::string name;
  Comparison comparison;
  std::vector<std::string> tables;   // cohorts whose classified table lies under the root
  std::vector<std::string> records;  // and whose provenance record lies beside it
  std::vector<Origin> origins;
};

const std::vector<OriginCase> origin_cases = {
    {"UploadedAndReference",
     {"Trial", "REFA2"},
     {"Trial"},
     {"Trial"},
     {{"Trial", "Trial", true, true}, {"REFA", "REFA", false, false}}},
    {"UploadedWithoutRecord",
     {"Trial", "noset2"},
     {"Trial"},
     {},
     {{"Trial", "Trial", true, false}}},
    {"CohortWithItself",
     {"Trial", "Trial2"},
     {"Trial", "Trial2"},
     {"Trial"},
     {{"Trial", "Trial", true, true}}},
    // The first argument keeps its name in the views, but its files are those of Batch.
    {"FirstCohortEndingInTwo",
     {"Batch2", "noset2"},
     {"Batch2"},
     {"Batch2"},
     {{"Batch2", "Batch", false, false}}},
};

void PrintTo(const OriginCase& c, std::ostream* out) { *out << c.name; }

class CohortOrigins : public ::testing::TestWithParam<OriginCase> {};

TEST_P(CohortOrigins, FollowTheLoadedNames) {
  const OriginCase& c = GetParam();
  testing_support::TestFolder folder;
  const std::string classified = "root/src/py/Quorvi_tool_for_app/classifications/";
  for (const std::string& cohort : c.tables) {
    folder.write(classified + cohort + "_classified_samples.tsv", "sample\n");
  }
  const std::string record =
      R"({"version": "0.7.0", "run_time_utc": "2026-12-19T05:30:25Z",
          "input_matrix": {"sha256": "ab"}, "networks": {"count": 20, "ensemble_sha256": "cd"}})";
  for (const std::string& cohort : c.records) {
    folder.write(classified + cohort + "_classified_samples.provenance.json", record);
  }
  std::vector<Origin> origins;
  for (const CohortOrigin& origin : read_cohort_origins(folder.path("root"), c.comparison)) {
    origins.push_back(
        {origin.name, origin.loaded_name, origin.uploaded, origin.record.has_value()});
    EXPECT_EQ(origin.table_path,
              folder.path(classified + origin.loaded_name + "_classified_samples.tsv"));
  }
  EXPECT_EQ(origins, c.origins);
}

INSTANTIATE_TEST_SUITE_P(Cases, CohortOrigins, ::testing::ValuesIn(origin_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvi::report
