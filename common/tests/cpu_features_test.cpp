#include "common/cpu_features.hpp"

#include <gtest/gtest.h>

namespace quorvi {
namespace {

constexpr CpuFeatures kNone{};
constexpr CpuFeatures kAvx2{.avx2 = true};
constexpr CpuFeatures kAvx512Foundation{.avx2 = true, .avx512f = true};
constexpr CpuFeatures kAvx512All{
    .avx2 = true, .avx512f = true, .avx512bw = true, .avx512vnni = true};

struct FormCase {
  const char* name;
  CpuFeatures features;
  VectorForm at_most;
  Avx512Needs needs;
  VectorForm expected;
};

class WidestFormTest : public testing::TestWithParam<FormCase> {};

TEST_P(WidestFormTest, PicksTheWidestFormAllowedAndRun) {
  const FormCase& c = GetParam();
  EXPECT_EQ(widest_form(c.at_most, c.needs, c.features), c.expected);
}

using enum VectorForm;
using enum Avx512Needs;
INSTANTIATE_TEST_SUITE_P(
    Cases, WidestFormTest,
    testing::Values(
        FormCase{"no_extensions", kNone, avx512, foundation, baseline},
        FormCase{"avx2_only", kAvx2, avx512, foundation, avx2},
        FormCase{"avx512_foundation", kAvx512Foundation, avx512, foundation, avx512},
        FormCase{"integer_forms_need_vnni", kAvx512Foundation, avx512, integer_dot_products, avx2},
        FormCase{"integer_forms_with_vnni", kAvx512All, avx512, integer_dot_products, avx512},
        FormCase{"capped_at_avx2", kAvx512All, avx2, foundation, avx2},
        FormCase{"capped_at_baseline", kAvx512All, baseline, foundation, baseline}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CpuFeatures, ThisProcessorRunsWhatItIsSaidToHave) {
  const CpuFeatures& f = cpu_features();
  EXPECT_EQ(&f, &cpu_features());  // asked for once
  EXPECT_TRUE(runs(VectorForm::baseline));
  EXPECT_EQ(runs(VectorForm::avx2), f.avx2);
  // Every AVX-512 processor has AVX2.
  EXPECT_TRUE(!f.avx512f || f.avx2);
}

}  // namespace
}  // namespace quorvi
