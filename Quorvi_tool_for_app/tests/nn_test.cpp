/*
 * Checks the project's network code and its ensemble against independent computations of the same
 * forward pass. Fixture archives become a StateDict through read_state_dict; load_net or
 * Ensemble::add builds networks from the same files, and their outputs are compared with
 * references worked out directly from the stored values, once in plain double loops and once with
 * PyTorch operations. The remaining tests fix the exact error text for dictionaries and input
 * widths that do not fit. Inputs come from seeded generators, so each run sees the same numbers.
 */
#include "nn.hpp"

#include <gtest/gtest.h>
#include <torch/torch.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "common/error.hpp"
#include "ensemble.hpp"
#include "paths/roots.hpp"
#include "tests/support/error_message.hpp"

namespace quorvi {
namespace {

// File names are appended directly to both folder strings, so each must end with a separator.
const std::string kParams = QUORVI_SOURCE_DIR "/Quorvi_tool_for_app/tests/fixtures/params/";
const std::string kModels =
    model_folder(QUORVI_SOURCE_DIR "/Quorvi_tool_for_app/tests/fixtures/resources");

using testing_support::error_message;

// Returns a reference into dict, so the dictionary must outlive the result. A missing name throws,
// so a misspelt entry cannot pass as an empty tensor.
const StoredTensor& entry(const StateDict& dict, const std::string& name) {
  for (const StoredTensor& e : dict) {
    if (e.name == name) return e;
  }
  throw Error("no entry " + name);
}

// The network written out in double precision, straight from the stored values: the oracle for
// the module's forward pass.
std::vector<double> oracle_forward(const StateDict& dict, const std::vector<float>& x) {
  const auto& w0 = entry(dict, "inputLayer.weight");
  const auto& w1 = entry(dict, "hl1.weight");
  const auto& b1 = entry(dict, "hl1.bias");
  const auto& w2 = entry(dict, "outputLayer.weight");
  const auto& b2 = entry(dict, "outputLayer.bias");
  const double bias = entry(dict, "bias").values[0];
  // Only the input width is taken from the data; the layer sizes 10 and 5 are fixed here, so a
  // network of another shape needs new loops.
  const std::size_t n = w0.shape[1];
  std::vector<double> h(10), g(10), z(5), p(5);
  for (std::size_t i = 0; i < 10; ++i) {
    double sum = 0;
    // Weights lie row by row, one row per unit: with n = 21, the weight from input 3 to unit 2 is
    // at 2 * 21 + 3 = 45. Widening to double before multiplying keeps float rounding out of the
    // reference.
    for (std::size_t j = 0; j < n; ++j) sum += double{w0.values[i * n + j]} * x[j];
    h[i] = std::tanh(sum);
  }
  for (std::size_t i = 0; i < 10; ++i) {
    double sum = b1.values[i];
    for (std::size_t j = 0; j < 10; ++j) sum += double{w1.values[i * 10 + j]} * h[j];
    // The scalar bias is shared by all ten units and comes on top of each unit's own hl1.bias; it
    // is added once per unit, inside the tanh.
    g[i] = std::tanh(sum + bias);
  }
  double total = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    double sum = b2.values[i];
    for (std::size_t j = 0; j < 10; ++j) sum += double{w2.values[i * 10 + j]} * g[j];
    z[i] = sum;
    total += std::exp(sum);
  }
  // Softmax needs the total over all five scores, hence a second loop.
  for (std::size_t i = 0; i < 5; ++i) p[i] = std::exp(z[i]) / total;
  return p;
}

std::vector<float> random_inputs(std::size_t rows, std::size_t width, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::vector<float> x(rows * width);
  // The C++ standard fixes this engine's sequence but not the algorithms of its distributions, so
  // the remainder gives the same whole numbers, 0 to 4, with any standard library.
  for (float& v : x) v = static_cast<float>(engine() % 5);
  return x;
}

// The forward pass as PyTorch's own operations compute it, on the stored values: the reference
// for our evaluation kernel.
std::vector<float> torch_forward(const StateDict& dict, std::vector<float> x, std::size_t rows) {
  const auto tensor = [&](const std::string& name) {
    const StoredTensor& e = entry(dict, name);
    // from_blob copies nothing: the tensor looks straight into dict, which must stay alive while
    // it is used. The const_cast is there because from_blob takes a mutable pointer; the
    // operations below only read.
    return torch::from_blob(const_cast<float*>(e.values.data()), e.shape, torch::kFloat32);
  };
  torch::NoGradGuard no_grad;
  // x is taken by value, which gives from_blob a mutable buffer that lives until the function
  // returns.
  const torch::Tensor input = torch::from_blob(
      x.data(), {static_cast<std::int64_t>(rows), entry(dict, "inputLayer.weight").shape[1]});
  const torch::Tensor h = torch::tanh(torch::linear(input, tensor("inputLayer.weight")));
  const torch::Tensor g =
      torch::tanh(torch::linear(h, tensor("hl1.weight"), tensor("hl1.bias")) + tensor("bias"));
  // Dimension 1 runs over the five scores of one row; softmax over dimension 0 would mix the rows
  // with each other.
  const torch::Tensor p =
      torch::softmax(torch::linear(g, tensor("outputLayer.weight"), tensor("outputLayer.bias")), 1);
  // The copy below walks a raw pointer, which is right only if the values lie row by row without
  // gaps.
  const torch::Tensor values = p.contiguous();
  return std::vector<float>(values.data_ptr<float>(), values.data_ptr<float>() + values.numel());
}

TEST(Net, ParametersAreNamedAsTheStoredEntries) {
  Net net(10, 21, 5);
  const std::vector<NamedParameter> parameters = net.named_parameters();
  // Order counts as well as names, since the loop compares by index. load_net reads the input
  // width from the second entry, so inputLayer.weight must stay there.
  const std::vector<std::pair<std::string, std::vector<std::int64_t>>> expected = {
      {"bias", {1}},      {"inputLayer.weight", {10, 21}}, {"hl1.weight", {10, 10}},
      {"hl1.bias", {10}}, {"outputLayer.weight", {5, 10}}, {"outputLayer.bias", {5}}};
  ASSERT_EQ(parameters.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(parameters[i].name, expected[i].first);
    EXPECT_EQ(parameters[i].shape, expected[i].second);
    std::size_t cells = 1;
    for (std::int64_t extent : expected[i].second) cells *= static_cast<std::size_t>(extent);
    EXPECT_EQ(parameters[i].values.size(), cells) << expected[i].first;
  }
  EXPECT_EQ(net.bias, 1.0f);
  // Comparing addresses shows that the parameters are views of the network's own storage and not
  // copies.
  EXPECT_EQ(parameters[0].values.data(), &net.bias);
  EXPECT_EQ(parameters[1].values.data(), net.inputLayer.weight.data());
  EXPECT_EQ(parameters[5].values.data(), net.outputLayer.bias.data());
}

TEST(Net, LoadedNetworkComputesTheForwardPass) {
  const StateDict dict = read_state_dict(kParams + "good_float32.pt");
  Net net = load_net(dict, "good_float32.pt");
  // Stored values must arrive unchanged, so this comparison is exact; it separates a loading error
  // from an error in the forward pass below.
  for (const NamedParameter& parameter : net.named_parameters()) {
    EXPECT_EQ(std::vector<float>(parameter.values.begin(), parameter.values.end()),
              entry(dict, parameter.name).values)
        << parameter.name;
  }
  const std::size_t rows = 7;
  std::vector<float> x = random_inputs(rows, 21, 1);
  for (std::size_t r = 0; r < rows; ++r) {
    // Row r covers the elements from 21r up to, but not including, 21(r + 1): row 2 is 42 to 62.
    const std::vector<float> row(x.begin() + r * 21, x.begin() + (r + 1) * 21);
    const std::array<float, 5> p = net.forward(row);
    const std::vector<double> expected = oracle_forward(dict, row);
    for (std::size_t c = 0; c < 5; ++c) {
      EXPECT_NEAR(p[c], expected[c], 1e-6) << "row " << r << " cluster " << c;
    }
  }
}

TEST(Net, TakesTheInputWidthFromTheSecondEntry) {
  Net net = load_net(read_state_dict(kParams + "width20.pt"), "width20.pt");
  EXPECT_EQ(net.inputLayer.inputs, 20);
  // Ten units times 20 inputs.
  EXPECT_EQ(net.inputLayer.weight.size(), 200u);
}

// The dictionary is given as a function, so its file is read when the test runs and not while the
// suite is being registered. The name becomes part of the test's name and must be unique.
struct BadDict {
  std::string name;
  std::function<StateDict()> dict;
  std::string message;  // after "parameter file 'f.pt'"
};

class LoadNet : public testing::TestWithParam<BadDict> {};

TEST_P(LoadNet, RejectsEntriesThatDoNotMatchTheNetwork) {
  EXPECT_EQ(error_message([&] { load_net(GetParam().dict(), "f.pt"); }),
            "parameter file 'f.pt'" + GetParam().message);
}

StateDict from_file(const std::string& name) { return read_state_dict(kParams + name); }

// The position is a flat index: 23 in the 10 by 10 hl1.weight is row 2, column 3, which the
// expected message reports as [2, 3]. An index past the end throws, but an unknown name leaves the
// dictionary unchanged.
StateDict with_value(const std::string& name, std::size_t at, float value) {
  StateDict dict = from_file("good_float32.pt");
  for (StoredTensor& e : dict) {
    if (e.name == name) e.values.at(at) = value;
  }
  return dict;
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadNet,
    testing::Values(
        BadDict{"missing", [] { return from_file("missing_entry.pt"); },
                " lacks the entry 'hl1.bias'"},
        BadDict{"extra", [] { return from_file("extra_entry.pt"); },
                " has the entry 'hl2.weight', which Net does not have"},
        BadDict{"misshaped", [] { return from_file("misshaped_entry.pt"); },
                ": the entry 'hl1.weight' has the shape [10, 9], expected [10, 10]"},
        BadDict{"second_entry_not_a_matrix",
                [] {
                  // All entries are still present with their proper shapes; only the order is
                  // wrong, so the check of the second entry must speak before any complaint about
                  // names.
                  StateDict dict = from_file("good_float32.pt");
                  std::swap(dict[1], dict[3]);  // hl1.bias, a vector, comes second
                  return dict;
                },
                ": the second entry 'hl1.bias' has the shape [10], but the input width is read "
                "from a second entry that is a matrix of at least two rows"},
        BadDict{"single_entry", [] { return StateDict(1, from_file("good_float32.pt")[0]); },
                ": it has fewer than two entries, but the input width is read from a second "
                "entry that is a matrix of at least two rows"},
        BadDict{"nan_weight", [] { return with_value("hl1.weight", 23, std::nanf("")); },
                ": the entry 'hl1.weight' holds NaN at [2, 3]; every parameter must be a finite "
                "number"},
        BadDict{"infinite_scalar", [] { return with_value("bias", 0, -INFINITY); },
                ": the entry 'bias' holds an infinite value at [0]; every parameter must be a "
                "finite number"},
        BadDict{"huge_control_name",
                [] {
                  // The entry itself is well formed, one value of shape [1], so only its name is
                  // at issue. The message escapes the tab and keeps the first 60 characters, the
                  // tab and 59 x's, of a name of more than a million.
                  StateDict dict = from_file("good_float32.pt");
                  dict.push_back({"\t" + std::string(1 << 20, 'x'), {1}, {0.0f}});
                  return dict;
                },
                " has the entry '\\x09" + std::string(59, 'x') + "...', which Net does not have"}),
    [](const testing::TestParamInfo<BadDict>& info) { return info.param.name; });

// --- The ensemble ----------------------------------------------------------------------------

// The ensemble evaluates the loaded parameters with its own kernel; PyTorch's operations on the
// stored values are the reference. An ensemble of one gives that network's probabilities, since
// the sum of one output divided by 1 is the output itself.
TEST(Ensemble, OfOneNetworkAgreesWithPyTorchsForward) {
  const std::size_t rows = 1000;
  std::vector<float> x = random_inputs(rows, 21, 2);
  // Some larger values drive tanh into saturation and the scores far apart.
  for (std::size_t i = 0; i < x.size(); i += 13) x[i] = static_cast<float>(i % 40);
  for (const std::string& path : {kModels + "net_seed11.pt", kModels + "net_seed12.pt",
                                  kModels + "net_seed13.pt", kParams + "good_float32.pt"}) {
    // A new ensemble for each file; a shared one would average in the networks added before.
    Ensemble ensemble;
    ensemble.add(path);
    const std::vector<float> got = ensemble.average(x, rows, 21);
    const std::vector<float> expected = torch_forward(read_state_dict(path), x, rows);
    ASSERT_EQ(got.size(), expected.size());
    double worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      // Keeping only the largest difference gives one report per file instead of up to 5000.
      worst = std::max(worst, std::abs(double{got[i]} - expected[i]));
    }
    EXPECT_LE(worst, 1e-6) << path;
  }
}

// 32-bit addition is not associative, so the order is part of the result: ((a + b) + c) / 3.
TEST(Ensemble, AddsOutputsInTheOrderTheNetworksWereAdded) {
  const std::size_t rows = 300;
  const std::vector<float> x = random_inputs(rows, 21, 3);
  const std::vector<std::string> order = {"net_seed13.pt", "net_seed11.pt", "net_seed12.pt"};
  Ensemble ensemble;
  std::vector<std::vector<float>> outputs;
  for (const std::string& name : order) {
    ensemble.add(kModels + name);
    // Each network also runs alone, which yields its undivided output as a term for the sums
    // below.
    Ensemble alone;
    alone.add(kModels + name);
    outputs.push_back(alone.average(x, rows, 21));
  }
  std::vector<float> expected(rows * 5), reversed(rows * 5);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Grouping changes float sums: (1e8 - 1e8) + 1 is 1, while (1 - 1e8) + 1e8 is 0, because 1 is
    // lost beside 1e8. The test therefore asks for exact equality, and a tolerance would hide a
    // changed order.
    expected[i] = ((outputs[0][i] + outputs[1][i]) + outputs[2][i]) / 3.0f;
    reversed[i] = ((outputs[2][i] + outputs[1][i]) + outputs[0][i]) / 3.0f;
  }
  ASSERT_NE(expected, reversed) << "these inputs cannot tell the orders apart";
  EXPECT_EQ(ensemble.average(x, rows, 21), expected);
}

// Any width loads, 0 included; the mismatch ends the run at evaluation, in one line.
class OtherWidth : public testing::TestWithParam<std::pair<const char*, int>> {};

TEST_P(OtherWidth, FailsAtEvaluationNamingTheFile) {
  const auto [file, width] = GetParam();
  Ensemble ensemble;
  ensemble.add(kModels + "net_seed11.pt");
  // A fitting network goes in first, so the message has to pick out the second file. The size
  // check then shows that add accepted both and that the error comes from average.
  ensemble.add(kParams + file);
  EXPECT_EQ(ensemble.size(), 2u);
  EXPECT_EQ(error_message([&] { ensemble.average(random_inputs(2, 21, 4), 2, 21); }),
            "the network of parameter file '" + kParams + file + "' takes " +
                std::to_string(width) + " inputs, but the reduced feature table has 21 columns");
}

INSTANTIATE_TEST_SUITE_P(Files, OtherWidth,
                         testing::Values(std::pair{"width20.pt", 20}, std::pair{"width0.pt", 0}));

}  // namespace
}  // namespace quorvi
