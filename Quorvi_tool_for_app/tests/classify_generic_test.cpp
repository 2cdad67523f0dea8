/*
 * Checks the calibration of five averaged class probabilities, and the whole classification of a
 * reduced feature table, against stored fixture values and exact output and error texts. The
 * calibration tests call calibrate_probabilities directly. The classification tests point
 * classify_samples_winning_model at a resources root, either the fixtures' own or a TempRoot
 * filled with chosen parameter files, then compare the returned table, the stream and the
 * EnsembleUse it fills. The expected messages are computed from the same model folder, so a test
 * must finish filling that folder before it classifies or calls messages().
 */
#include "classify_generic.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "common/error.hpp"
#include "common/files.hpp"
#include "common/number_format.hpp"
#include "common/sha256.hpp"
#include "ensemble.hpp"
#include "paths/roots.hpp"
#include "table/tsv.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/test_folder.hpp"

namespace quorvi {
namespace {

namespace fs = std::filesystem;

// The source folder is fixed at build time by QUORVI_SOURCE_DIR, so the tests find their fixtures
// from whatever folder they run in. The final "/" matters, because file names are appended as
// plain text.
const std::string kFixtures = QUORVI_SOURCE_DIR "/Quorvi_tool_for_app/tests/fixtures/";
const std::string kModels = model_folder(kFixtures + "resources");

using testing_support::error_message;

// --- Calibration -----------------------------------------------------------------------------

// Averaged vectors and their calibration as make_fixtures.py computes them from PyTorch's float32
// values, in float64 and in the same order of operations, so the results agree exactly. A case
// names a row of the fixture.
class Calibration : public testing::TestWithParam<const char*> {};

// Columns 0 to 4 of a fixture row are the averaged inputs and columns 5 to 9 the expected
// calibrated values, which is why the results are compared with column 5 + j.
TEST_P(Calibration, GivesThePeersValues) {
  const LabelledTable cases = parse_tsv(read_file(kFixtures + "calibration_cases.tsv"),
                                        {.source_name = kFixtures + "calibration_cases.tsv"});
  // The row is looked up by its label, so rows may be reordered in the fixture, but renaming one
  // there needs the same change in the list of cases below.
  const std::optional<std::size_t> row = cases.find_row(GetParam());
  ASSERT_TRUE(row.has_value()) << GetParam();
  std::array<float, 5> averaged{};
  for (std::size_t j = 0; j < 5; ++j) {
    averaged[j] = static_cast<float>(cases.number(*row, j));
    // The float is widened back to double for this comparison, so it fails when the number in the
    // fixture has no exact 32-bit form. Without this check the cast above would quietly round the
    // input, and the exact comparison further down would then blame the calibration.
    ASSERT_EQ(averaged[j], cases.number(*row, j)) << "not a 32-bit value: C" << j + 1;
  }
  std::ostringstream out;
  const std::array<double, 5> got = calibrate_probabilities(averaged, "S1", out);
  for (std::size_t j = 0; j < 5; ++j) EXPECT_EQ(got[j], cases.number(*row, 5 + j)) << "C" << j + 1;
  const double sum = got[0] + got[1] + got[2] + got[3] + got[4];
  EXPECT_NEAR(sum, 1.0, 1e-12);
  // An average that already sums to 1 must not set off the renormalising line, so nothing at all
  // may be printed here.
  EXPECT_EQ(out.str(), "");
}

// just_below_pMax: the 32-bit value just below pMax, not full confidence; the others keep a trace.
INSTANTIATE_TEST_SUITE_P(Examples, Calibration,
                         testing::Values("worked_example", "winner_above_pMax",
                                         "tie_goes_to_the_lower_position", "five_equal_values",
                                         "one_hot_is_kept", "just_below_pMax", "just_above_pMax"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so a new fixture row meant for this suite needs a label of
                           // that form.
                           return std::string(info.param);
                         });

// The expected figures fit together: the four losing values sum to 0.38, and 0.38 times the shrink
// factor 0.89320254 is 0.33941697, which with the winner's 0.66058303 makes 1.
TEST(Calibration, PiecesOfTheWorkedExample) {
  // pWin, newConf and shrinkfactor as the figures give them.
  const std::array<float, 5> averaged = {0.08f, 0.62f, 0.15f, 0.10f, 0.05f};
  // 0.62 has no exact 32-bit form; the nearest float is about 0.620000005, and that is the value
  // the calibration really starts from.
  EXPECT_NEAR(averaged[1], 0.620000005, 5e-10);
  std::ostringstream out;
  const std::array<double, 5> c = calibrate_probabilities(averaged, "S", out);
  EXPECT_NEAR(c[1], 0.66058303, 5e-9);
  // Position 1 is left out because it is the winner. Each other value must be shrunk by one common
  // factor, so the ratio to its input is the same for all four.
  for (std::size_t j : {0, 2, 3, 4}) EXPECT_NEAR(c[j] / averaged[j], 0.89320254, 5e-9) << j;
}

// Only an input that is not an average of probability vectors strays from a sum of 1: the line
// shows the values before the division, the sample and the unset model label.
TEST(Calibration, RenormalisesAStraySumWithOneLine) {
  std::ostringstream out;
  // The four losing values are zero, so shrinking them cannot bring the sum to 1. The sum is then
  // the winner's 0.5 / pMax alone, and dividing by it gives exactly 1.
  const std::array<double, 5> c = calibrate_probabilities({0.5f, 0, 0, 0, 0}, "sample A", out);
  EXPECT_EQ(c, (std::array<double, 5>{1, 0, 0, 0, 0}));
  EXPECT_EQ(out.str(),
            "Sum != 1 (floating point precision), 0.999 < epsilon < 1.001. Renormalizing [" +
                format_real(0.5 / pMax) + " 0.0 0.0 0.0 0.0] sample A None\n");
}

// --- The whole classification ----------------------------------------------------------------

// A resources root in a temporary folder, removed afterwards.
class TempRoot {
 public:
  // The path has no final separator: the EmptyEnsemble case that wants one appends it as a suffix.
  const std::string& path() const { return path_; }
  std::string models() const { return model_folder(path_); }
  // Copies parameter files into the model folder, in this order.
  void add(const std::vector<std::string>& sources) const {
    // The folder is created even when the list is empty, so add({}) leaves a model folder that
    // exists and holds nothing.
    fs::create_directories(models());
    for (const std::string& source : sources) {
      // Each copy keeps its source's file name, which also decides its place in the averaging
      // order. copy_file throws when the target exists, so one root cannot take two sources of the
      // same name.
      fs::copy_file(source, models() + fs::path(source).filename().string());
    }
  }

 private:
  // This must stay declared before path_: members are initialised in declaration order, and path_
  // is read from folder_.
  testing_support::TestFolder folder_;
  const std::string path_ = folder_.path();
};

// Builds a table of small whole numbers from 0 to 3 that differ by row, column and seed. With seed
// 1, row 1 and column 2 the value is (7 + 6 + 1) % 4 = 2. The pattern repeats every four rows, so
// a test that needs distinct samples should use at most four.
LabelledTable features(const std::vector<std::string>& samples, unsigned seed) {
  LabelledTable table(samples, std::vector<std::string>(21, "F"));
  for (std::size_t r = 0; r < samples.size(); ++r) {
    for (std::size_t c = 0; c < 21; ++c) table.set_number(r, c, (r * 7 + c * 3 + seed) % 4);
  }
  return table;
}

// The ensemble's digest as the provenance record defines it: SHA-256 over the files' digests,
// concatenated in the byte order of the file names.
std::string ensemble_digest(const std::string& models) {
  // The digest is worked out here again from the files, so the tests do not compare the
  // classifier's digest with itself. The sort is needed because a folder listing promises no
  // order.
  std::vector<std::string> names = list_visible_entries(models);
  std::sort(names.begin(), names.end());
  std::string digests;
  for (const std::string& name : names) {
    const Sha256Digest digest = sha256(read_file(models + name));
    // The raw digest bytes are joined, not their hexadecimal text; joining the text would give
    // another ensemble digest.
    digests.append(digest.begin(), digest.end());
  }
  return sha256_hex(digests);
}

// Gives the lines printed up to the start of the classification, without "Done!". A successful run
// is compared with this text plus "Done!\n", and a run that fails while evaluating with this text
// alone.
std::string messages(const std::string& root, std::size_t samples) {
  const std::string models = model_folder(root);
  return "Loading neural networks from path: " + models + "*\nloaded neural networks\nloaded " +
         std::to_string(list_visible_entries(models).size()) + " networks (ensemble sha256 " +
         ensemble_digest(models) + ")\nClassifying " + std::to_string(samples) + " samples...\n";
}

// Columns 0 to 4 are the calibrated probabilities, column 5 the winning one, and column 6 the
// class as a number from 1 to 5. The loops below address them by these positions.
const std::vector<std::string> kColumns = {
    "C1", "C2", "C3", "C4", "C5", "Confidence", "PredictedCluster"};

// Probabilities and confidence may differ from PyTorch's by 1e-6, but the predicted class must
// match exactly.
TEST(ClassifySamples, MatchesPyTorchOnTheFixtureEnsemble) {
  const LabelledTable data = parse_tsv(read_file(kFixtures + "reduced_features.tsv"),
                                       {.source_name = kFixtures + "reduced_features.tsv"});
  const LabelledTable expected =
      parse_tsv(read_file(kFixtures + "expected_classified_samples.tsv"),
                {.source_name = kFixtures + "expected_classified_samples.tsv"});
  std::ostringstream out;
  EnsembleUse used;
  const LabelledTable got =
      classify_samples_winning_model(data, kFixtures + "resources", out, used);
  EXPECT_EQ(out.str(), messages(kFixtures + "resources", 12) + "Done!\n");
  // Labels are asserted rather than expected, since the loops below index both tables by the same
  // rows and columns.
  ASSERT_EQ(got.row_labels(), expected.row_labels());
  ASSERT_EQ(got.column_labels(), kColumns);
  ASSERT_EQ(expected.column_labels(), kColumns);
  for (std::size_t r = 0; r < got.rows(); ++r) {
    for (std::size_t c = 0; c < 6; ++c) {
      EXPECT_NEAR(got.number(r, c), expected.number(r, c), 1e-6)
          << got.row_labels()[r] << " " << kColumns[c];
    }
    EXPECT_EQ(got.number(r, 6), expected.number(r, 6)) << got.row_labels()[r];
  }
}

// Digests from coreutils' sha256sum: of each file, and of their digests concatenated in name order.
TEST(ClassifySamples, SaysWhichNetworksItAveragedInWhichOrder) {
  std::ostringstream out;
  EnsembleUse got;
  classify_samples_winning_model(features({"a"}, 0), kFixtures + "resources", out, got);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"net_seed11.pt", "c0b136763d397372d8d78a7049ce56741f7562c6fe10ce17b1147ec80acf834d"},
      {"net_seed12.pt", "f4e32eb912352ee7d4c4601eb5bad17f203d997c9c2000d849dd4410dba27786"},
      {"net_seed13.pt", "01005f7fabab4d7a91d50b8f9f65fc00a22b1b127d4d3d952531185d6e5b7163"}};
  // A wrong count stops the test here, before the loop could index past the end of the list.
  ASSERT_EQ(got.ensemble.files.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(got.ensemble.files[i].name, expected[i].first);
    EXPECT_EQ(got.ensemble.files[i].sha256, expected[i].second);
  }
  const std::string digest = "f72e7b615fe1255a79c7fa1175288176984900152e070080706bd884c2587406";
  EXPECT_EQ(got.ensemble.sha256, digest);
  EXPECT_NE(out.str().find("\nloaded 3 networks (ensemble sha256 " + digest + ")\n"),
            std::string::npos);
}

// Byte order, not the order of a locale: capitals before small letters, "net_10" before "net_9".
TEST(ClassifySamples, TakesTheNetworksInTheByteOrderOfTheirNames) {
  TempRoot root;
  fs::create_directories(root.models());
  // The four files are copies of one network, so their names alone tell them apart. Byte order
  // puts "B" before "b", and "net_10" before "net_9" because "1" is below "9".
  for (const char* name : {"net_9.pt", "b.pt", "net_10.pt", "B.pt"}) {
    fs::copy_file(kModels + "net_seed11.pt", root.models() + name);
  }
  std::ostringstream out;
  EnsembleUse got;
  classify_samples_winning_model(features({"a"}, 0), root.path(), out, got);
  std::vector<std::string> names;
  for (const NetworkFile& file : got.ensemble.files) names.push_back(file.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B.pt", "b.pt", "net_10.pt", "net_9.pt"}));
}

// The ensemble's average, added in the byte order of the file names whatever order the folder
// lists them in, calibrated; one network alone gives its own output (nn_test shows the ensemble
// of one equals the network). The run equals its own steps bit for bit, and PyTorch's forward
// pass of the same networks (make_fixtures.py) to within float32 rounding.
class FileNameOrder : public testing::TestWithParam<std::vector<std::string>> {};

// Repeats the classification by hand, with Ensemble and calibrate_probabilities, and demands
// identical numbers from the full run. Only then is the result compared with PyTorch's, within a
// tolerance.
TEST_P(FileNameOrder, RowsAreTheCalibratedAverageInFileNameOrder) {
  TempRoot root;
  std::vector<std::string> sources;
  for (const std::string& name : GetParam()) sources.push_back(kModels + name);
  root.add(sources);
  const LabelledTable data = features({"a", "b", "c", "d"}, 1);

  std::vector<std::string> names = list_visible_entries(root.models());
  // Floating-point sums depend on the order of their terms, so the networks must be added in the
  // sorted order for the exact comparisons below to hold.
  std::sort(names.begin(), names.end());
  Ensemble ensemble;
  for (const std::string& name : names) ensemble.add(root.models() + name);
  std::vector<float> inputs;
  for (std::size_t r = 0; r < data.rows(); ++r) {
    for (std::size_t c = 0; c < 21; ++c) inputs.push_back(static_cast<float>(data.number(r, c)));
  }
  // The result is one flat list with five values per sample, so sample r starts at r * 5.
  const std::vector<float> averaged = ensemble.average(inputs, data.rows(), 21);

  std::ostringstream out;
  EnsembleUse used;
  const LabelledTable got = classify_samples_winning_model(data, root.path(), out, used);
  ASSERT_EQ(got.rows(), 4u);
  for (std::size_t r = 0; r < 4; ++r) {
    std::array<float, 5> mean;
    std::copy_n(averaged.begin() + r * 5, 5, mean.begin());
    std::ostringstream ignored;
    const std::array<double, 5> c = calibrate_probabilities(mean, "", ignored);
    for (std::size_t j = 0; j < 5; ++j) EXPECT_EQ(got.number(r, j), c[j]) << r << " " << j;
    // max_element returns the first of equal maxima, so a tie goes to the lower position. The
    // class is that position plus one: a maximum at index 1 is class 2.
    const std::size_t k = std::max_element(c.begin(), c.end()) - c.begin();
    EXPECT_EQ(got.number(r, 5), c[k]);
    EXPECT_EQ(got.number(r, 6), static_cast<double>(k + 1));
  }

  const LabelledTable reference =
      parse_tsv(read_file(kFixtures + "expected_ensemble_subsets.tsv"),
                {.source_name = kFixtures + "expected_ensemble_subsets.tsv"});
  std::string subset;
  // Reference rows are labelled by the sorted file names joined with "+", then ":" and the sample,
  // as in "net_seed11.pt+net_seed12.pt+net_seed13.pt:a".
  for (const std::string& name : names) subset += (subset.empty() ? "" : "+") + name;
  for (std::size_t r = 0; r < 4; ++r) {
    const std::size_t row = reference.row_position(subset + ":" + got.row_labels()[r]);
    for (std::size_t c = 0; c < 6; ++c) {
      EXPECT_NEAR(got.number(r, c), reference.number(row, c), 1e-6)
          << reference.row_labels()[row] << " " << kColumns[c];
    }
    EXPECT_EQ(got.number(r, 6), reference.number(row, 6)) << reference.row_labels()[row];
  }
}

// The second case lists its files out of name order on purpose, so they are copied into the folder
// in another order than the one they are averaged in.
INSTANTIATE_TEST_SUITE_P(Ensembles, FileNameOrder,
                         testing::Values(std::vector<std::string>{"net_seed13.pt"},
                                         std::vector<std::string>{"net_seed12.pt", "net_seed11.pt",
                                                                  "net_seed13.pt"}),
                         [](const auto& info) {
                           std::string names;
                           for (const std::string& name : info.param) names += name + " ";
                           // The joined file names hold dots and spaces, which GoogleTest does not
                           // accept in a test name, so they pass through case_name.
                           return testing_support::case_name(names);
                         });

TEST(ClassifySamples, RepeatedSampleKeepsItsFirstPlaceAndItsLastValues) {
  TempRoot root;
  root.add({kModels + "net_seed11.pt"});
  LabelledTable unique = features({"A", "B", "A2"}, 2);
  LabelledTable repeated = unique;
  // Both tables hold the same numbers; only the third label changes, from "A2" to a second "A".
  // Row 2 of the unique run therefore shows what the repeated sample must end up with.
  repeated.set_row_labels({"A", "B", "A"});
  std::ostringstream out, ignored;
  EnsembleUse used;
  const LabelledTable expected = classify_samples_winning_model(unique, root.path(), ignored, used);
  const LabelledTable got = classify_samples_winning_model(repeated, root.path(), out, used);
  // The message counts the three input rows, although the returned table has only two.
  EXPECT_EQ(out.str(), messages(root.path(), 3) + "Done!\n");
  ASSERT_EQ(got.row_labels(), (std::vector<std::string>{"A", "B"}));
  for (std::size_t c = 0; c < 7; ++c) {
    // Row 0 is "A": it stands in its first place but carries the values of input row 2.
    EXPECT_EQ(got.number(0, c), expected.number(2, c));
    EXPECT_EQ(got.number(1, c), expected.number(1, c));
  }
}

// Without rows nothing is evaluated, so even a network of the wrong width does not fail.
TEST(ClassifySamples, TableWithoutRowsGivesTheColumnsAndNoRows) {
  TempRoot root;
  root.add({kFixtures + "params/width20.pt"});
  std::ostringstream out;
  EnsembleUse used;
  const LabelledTable got = classify_samples_winning_model(features({}, 0), root.path(), out, used);
  // The network is still loaded, counted and hashed, so every message appears, with 0 as the
  // number of samples.
  EXPECT_EQ(out.str(), messages(root.path(), 0) + "Done!\n");
  EXPECT_EQ(got.rows(), 0u);
  EXPECT_EQ(got.column_labels(), kColumns);
}

TEST(ClassifySamples, NetworkOfAnotherWidthFailsAfterTheCountLine) {
  TempRoot root;
  root.add({kFixtures + "params/width20.pt"});
  std::ostringstream out;
  EnsembleUse used;
  EXPECT_EQ(error_message([&] {
              classify_samples_winning_model(features({"x"}, 0), root.path(), out, used);
            }),
            "the network of parameter file '" + root.models() +
                "width20.pt' takes 20 inputs, but the reduced feature table has 21 columns");
  // The width is checked only after the networks are loaded and the sample count is printed, so
  // the output ends there, without "Done!".
  EXPECT_EQ(out.str(), messages(root.path(), 1));
}

TEST(ClassifySamples, SubFolderInTheModelFolderIsReadAsAParameterFile) {
  TempRoot root;
  fs::create_directories(root.models() + "sub");
  std::ostringstream out;
  EnsembleUse used;
  EXPECT_EQ(error_message([&] {
              classify_samples_winning_model(features({"x"}, 0), root.path(), out, used);
            }),
            "parameter file '" + root.models() + "sub' is a folder, not a file");
  // The failure comes while the parameter files are being read, so not even "loaded neural
  // networks" has been printed.
  EXPECT_EQ(out.str(), "Loading neural networks from path: " + root.models() + "*\n");
}

// Only a missing model folder counts as empty: one that cannot be listed is named with the reason.
TEST(ClassifyWithEnsemble, AModelFolderThatCannotBeListedNamesTheReason) {
  TempRoot root;
  const std::string folder = root.models();
  fs::create_directories(fs::path(folder.substr(0, folder.size() - 1)).parent_path());
  // models() ends with a separator, which is cut off here so that an ordinary file can be written
  // where the folder should be. Listing it then fails with "Not a directory", not as a missing
  // folder.
  std::ofstream(folder.substr(0, folder.size() - 1)) << "not a folder";
  std::ostringstream out;
  EnsembleUse used;
  EXPECT_EQ(error_message([&] {
              classify_samples_winning_model(features({"x"}, 0), root.path(), out, used);
            }),
            "cannot list the folder '" + folder + "': Not a directory");
}

// One way for a model folder to hold no networks: `prepare` sets up the root before the run, and
// `name` becomes the test's name.
struct EmptyCase {
  std::string name;
  std::function<void(const TempRoot&)> prepare;
  std::string suffix;  // appended to the root, as the caller might pass it
};

class EmptyEnsemble : public testing::TestWithParam<EmptyCase> {};

TEST_P(EmptyEnsemble, PrintsItsMessageAndFails) {
  TempRoot root;
  GetParam().prepare(root);
  const std::string given = root.path() + GetParam().suffix;
  std::ostringstream out;
  EnsembleUse used;
  // The caller learns of the empty folder twice, by the printed line and by the thrown error, and
  // both name the folder as derived from the root exactly as it was given.
  EXPECT_EQ(
      error_message([&] { classify_samples_winning_model(features({"x"}, 0), given, out, used); }),
      "no neural networks in the model folder '" + model_folder(given) +
          "' (it is missing, empty or holds only names beginning with a point)");
  EXPECT_EQ(out.str(), "Loading neural networks from path: " + model_folder(given) +
                           "*\nNo neural networks loaded. Exiting...\n");
}

INSTANTIATE_TEST_SUITE_P(
    Folders, EmptyEnsemble,
    testing::Values(EmptyCase{"missing_folder", [](const TempRoot&) {}, ""},
                    EmptyCase{"only_hidden_entries",
                              [](const TempRoot& root) {
                                // The copy keeps its leading point. Together with the hidden
                                // folder it shows that a folder with entries still counts as empty
                                // when no visible one is among them.
                                root.add({kModels + ".not_a_network"});
                                fs::create_directories(root.models() + ".hidden_folder");
                              },
                              ""},
                    // The root is joined as text, so a final separator doubles.
                    EmptyCase{"root_with_final_separator",
                              [](const TempRoot& root) { root.add({}); }, "/"}),
    [](const testing::TestParamInfo<EmptyCase>& info) { return info.param.name; });

// Each copy is paired with the first file of its bytes, in averaging order.
TEST(RepeatedNetworks, PairEachCopyWithTheFirstFileOfItsBytes) {
  // "11" occurs three times, so both later copies pair with "a.pt", and "c.pt" is not paired with
  // "d.pt". The pairs are grouped by their first file, which is why "b.pt" and "e.pt" come last.
  const EnsembleIdentity ensemble{
      {{"a.pt", "11"}, {"b.pt", "22"}, {"c.pt", "11"}, {"d.pt", "11"}, {"e.pt", "22"}}, "x"};
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const Pairs pairs = repeated_networks(ensemble);
  EXPECT_EQ(pairs, (Pairs{{"a.pt", "c.pt"}, {"a.pt", "d.pt"}, {"b.pt", "e.pt"}}));
  EXPECT_EQ(repeated_networks_text("/r", pairs),
            "the model folder '" + model_folder("/r") +
                "' holds the same network twice: 'a.pt' and 'c.pt', 'a.pt' and 'd.pt', 'b.pt' and "
                "'e.pt' each have the same SHA-256, so those networks are averaged more than once");
  // When every digest is different the list of pairs is empty.
  EXPECT_EQ(repeated_networks(EnsembleIdentity{{{"a.pt", "11"}, {"b.pt", "22"}}, "y"}), Pairs{});
}

}  // namespace
}  // namespace quorvi
