/*
 * Checks how a vector form is picked from the environment setting and the processor's features,
 * and how a form that cannot run is refused. The choice is tested with feature sets passed in as
 * values, so wide and narrow processors can both be tried on one machine. A single table covers
 * successes and refusals alike, down to the exact wording of the messages. Only the last test asks
 * what the running processor really supports.
 */
#include "common/cpu_features.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/error_message.hpp"

namespace quorvi {
namespace {

using testing_support::error_message;

constexpr CpuFeatures kNone{};
constexpr CpuFeatures kAvx2{.avx2 = true};
// Lacks only VNNI of the four features that kAvx512All sets, which is enough to hold the choice at
// avx2.
constexpr CpuFeatures kAvx512Foundation{.avx2 = true, .avx512f = true, .avx512bw = true};
constexpr CpuFeatures kAvx512All{
    .avx2 = true, .avx512f = true, .avx512bw = true, .avx512vnni = true};

struct FormCase {
  const char* name;
  CpuFeatures features;
  const char* setting;   // QUORVI_VECTOR_FORM, or null where unset
  std::string expected;  // the form's name, or the whole message
};

class ChooseVectorForm : public testing::TestWithParam<FormCase> {};

TEST_P(ChooseVectorForm, TakesTheWidestOrTheOneAskedForAndRefusesTheRest) {
  const FormCase& c = GetParam();
  std::string got;
  // When the choice throws, `got` stays empty and the message is compared instead; "no error" is
  // what error_message gives when nothing was thrown.
  const std::string message =
      error_message([&] { got = form_name(choose_vector_form(c.setting, c.features)); });
  EXPECT_EQ(message == "no error" ? got : message, c.expected);
}

constexpr const char* kNotAForm =
    "environment variable QUORVI_VECTOR_FORM: 'AVX2' is not a vector form (scalar, avx2 or avx512)";
INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseVectorForm,
    testing::Values(
        FormCase{"no_extensions", kNone, nullptr, "scalar"},
        FormCase{"avx2_only", kAvx2, nullptr, "avx2"},
        FormCase{"avx512_without_vnni_is_avx2", kAvx512Foundation, nullptr, "avx2"},
        FormCase{"avx512_whole", kAvx512All, nullptr, "avx512"},
        FormCase{"empty_is_unset", kAvx512All, "", "avx512"},
        FormCase{"forced_scalar", kAvx512All, "scalar", "scalar"},
        FormCase{"forced_avx2", kAvx512All, "avx2", "avx2"},
        FormCase{"forced_avx512", kAvx512All, "avx512", "avx512"},
        FormCase{"lacking_avx512", kAvx2, "avx512",
                 "environment variable QUORVI_VECTOR_FORM: 'avx512' is not a form this build "
                 "runs on this processor (it runs scalar, avx2)"},
        FormCase{"lacking_avx2", kNone, "avx2",
                 "environment variable QUORVI_VECTOR_FORM: 'avx2' is not a form this build "
                 "runs on this processor (it runs scalar)"},
        FormCase{"names_are_lower_case", kAvx2, "AVX2", kNotAForm},
        FormCase{"unprintable_shown_escaped", kAvx2, "avx2\n",
                 "environment variable QUORVI_VECTOR_FORM: 'avx2\\x0a' is not a vector form "
                 "(scalar, avx2 or avx512)"}),
    [](const auto& info) { return std::string(info.param.name); });

// In all three calls the result is the narrower of the two forms, whichever argument it comes in.
TEST(VectorForm, AStepRunsItsWidestFormUpToTheOneChosen) {
  using enum VectorForm;
  EXPECT_EQ(widest_up_to(avx512, avx2), avx2);
  EXPECT_EQ(widest_up_to(scalar, avx2), scalar);
  EXPECT_EQ(widest_up_to(avx2, avx512), avx2);
}

TEST(VectorForm, RefusesAFormThisProcessorLacks) {
  // Which branch a form takes depends on the machine: where every form runs, the refusal text is
  // not exercised.
  for (const VectorForm form : kVectorForms) {
    const std::string message = error_message([&] { require_runs(form, "umap::optimize_layout"); });
    if (runs(form))
      EXPECT_EQ(message, "no error");
    else
      EXPECT_EQ(message, "umap::optimize_layout: the " + std::string(form_name(form)) +
                             " form was asked for, but this build or processor lacks it");
  }
}

}  // namespace
}  // namespace quorvi
