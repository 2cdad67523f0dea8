#include "nn.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "common/error.hpp"
#include "ensemble.hpp"
#include "tests/support/error_message.hpp"

namespace quorvi {
namespace {

const std::string kParams = QUORVI_SOURCE_DIR "/Quorvi_tool_for_app/tests/fixtures/params/";
const std::string kModels = QUORVI_SOURCE_DIR
    "/Quorvi_tool_for_app/tests/fixtures/resources/src/py/Quorvi_tool_for_app/saved_models/"
    "FINALMODEL_NN_evaluation_seeds1_100_folds5_reducedV3.4_removeN5/";

using testing_support::error_message;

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
  const std::size_t n = w0.shape[1];
  std::vector<double> h(10), g(10), z(5), p(5);
  for (std::size_t i = 0; i < 10; ++i) {
    double sum = 0;
    for (std::size_t j = 0; j < n; ++j) sum += double{w0.values[i * n + j]} * x[j];
    h[i] = std::tanh(sum);
  }
  for (std::size_t i = 0; i < 10; ++i) {
    double sum = b1.values[i];
    for (std::size_t j = 0; j < 10; ++j) sum += double{w1.values[i * 10 + j]} * h[j];
    g[i] = std::tanh(sum + bias);
  }
  double total = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    double sum = b2.values[i];
    for (std::size_t j = 0; j < 10; ++j) sum += double{w2.values[i * 10 + j]} * g[j];
    z[i] = sum;
    total += std::exp(sum);
  }
  for (std::size_t i = 0; i < 5; ++i) p[i] = std::exp(z[i]) / total;
  return p;
}

std::vector<float> random_inputs(std::size_t rows, std::size_t width, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::vector<float> x(rows * width);
  for (float& v : x) v = static_cast<float>(engine() % 5);
  return x;
}

TEST(Net, ParametersAreNamedAsTheStoredEntries) {
  Net net(10, 21, 5);
  auto parameters = net.named_parameters();
  const std::vector<std::pair<std::string, std::vector<std::int64_t>>> expected = {
      {"bias", {1}},      {"inputLayer.weight", {10, 21}}, {"hl1.weight", {10, 10}},
      {"hl1.bias", {10}}, {"outputLayer.weight", {5, 10}}, {"outputLayer.bias", {5}}};
  ASSERT_EQ(parameters.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(parameters[i].key(), expected[i].first);
    EXPECT_EQ(parameters[i].value().sizes().vec(), expected[i].second);
    EXPECT_EQ(parameters[i].value().scalar_type(), torch::kFloat32);
  }
  EXPECT_EQ(net.bias.item<float>(), 1.0f);
}

TEST(Net, LoadedNetworkComputesTheForwardPassOnABatch) {
  const StateDict dict = read_state_dict(kParams + "good_float32.pt");
  std::shared_ptr<Net> net = load_net(dict, "good_float32.pt");
  EXPECT_FALSE(net->is_training());
  for (auto& parameter : net->named_parameters()) {
    const StoredTensor& stored = entry(dict, parameter.key());
    const torch::Tensor value = parameter.value().contiguous();
    EXPECT_EQ(std::vector<float>(value.data_ptr<float>(), value.data_ptr<float>() + value.numel()),
              stored.values)
        << parameter.key();
  }
  const std::size_t rows = 7;
  std::vector<float> x = random_inputs(rows, 21, 1);
  torch::NoGradGuard no_grad;
  const torch::Tensor p = net->forward(torch::from_blob(x.data(), {7, 21}));
  ASSERT_EQ(p.sizes().vec(), (std::vector<std::int64_t>{7, 5}));
  for (std::size_t r = 0; r < rows; ++r) {
    const std::vector<float> row(x.begin() + r * 21, x.begin() + (r + 1) * 21);
    const std::vector<double> expected = oracle_forward(dict, row);
    for (std::size_t c = 0; c < 5; ++c) {
      EXPECT_NEAR(p[r][c].item<float>(), expected[c], 1e-6) << "row " << r << " cluster " << c;
    }
  }
}

TEST(Net, TakesTheInputWidthFromTheSecondEntry) {
  std::shared_ptr<Net> net = load_net(read_state_dict(kParams + "width20.pt"), "width20.pt");
  EXPECT_EQ(net->inputLayer->weight.sizes().vec(), (std::vector<std::int64_t>{10, 20}));
}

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
                  StateDict dict = from_file("good_float32.pt");
                  std::swap(dict[1], dict[3]);  // hl1.bias, a vector, comes second
                  return dict;
                },
                ": the second entry 'hl1.bias' has the shape [10], but the input width is read "
                "from a second entry that is a matrix of at least two rows"},
        BadDict{"single_entry", [] { return StateDict(1, from_file("good_float32.pt")[0]); },
                ": it has fewer than two entries, but the input width is read from a second "
                "entry that is a matrix of at least two rows"}),
    [](const testing::TestParamInfo<BadDict>& info) { return info.param.name; });

// --- The ensemble ----------------------------------------------------------------------------

std::vector<float> forward_of(const std::string& path, std::vector<float> x, std::size_t rows) {
  std::shared_ptr<Net> net = load_net(read_state_dict(path), path);
  torch::NoGradGuard no_grad;
  const torch::Tensor p =
      net->forward(torch::from_blob(x.data(), {static_cast<std::int64_t>(rows), 21})).contiguous();
  return std::vector<float>(p.data_ptr<float>(), p.data_ptr<float>() + p.numel());
}

// The ensemble evaluates copies of the modules' parameters with its own kernel; the module's
// forward pass is the reference. An ensemble of one gives that network's probabilities, since the
// sum of one output divided by 1 is the output itself.
TEST(Ensemble, OfOneNetworkAgreesWithTheModulesForward) {
  const std::size_t rows = 1000;
  std::vector<float> x = random_inputs(rows, 21, 2);
  // Some larger values drive tanh into saturation and the scores far apart.
  for (std::size_t i = 0; i < x.size(); i += 13) x[i] = static_cast<float>(i % 40);
  for (const std::string& path : {kModels + "net_seed11.pt", kModels + "net_seed12.pt",
                                  kModels + "net_seed13.pt", kParams + "good_float32.pt"}) {
    Ensemble ensemble;
    ensemble.add(path);
    const std::vector<float> got = ensemble.average(x, rows, 21);
    const std::vector<float> expected = forward_of(path, x, rows);
    ASSERT_EQ(got.size(), expected.size());
    double worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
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
    Ensemble alone;
    alone.add(kModels + name);
    outputs.push_back(alone.average(x, rows, 21));
  }
  std::vector<float> expected(rows * 5), reversed(rows * 5);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    expected[i] = ((outputs[0][i] + outputs[1][i]) + outputs[2][i]) / 3.0f;
    reversed[i] = ((outputs[2][i] + outputs[1][i]) + outputs[0][i]) / 3.0f;
  }
  ASSERT_NE(expected, reversed) << "these inputs cannot tell the orders apart";
  EXPECT_EQ(ensemble.average(x, rows, 21), expected);
}

TEST(Ensemble, NetworkOfAnotherInputWidthFailsAtEvaluation) {
  Ensemble ensemble;
  ensemble.add(kModels + "net_seed11.pt");
  ensemble.add(kParams + "width20.pt");
  EXPECT_EQ(ensemble.size(), 2u);
  EXPECT_EQ(error_message([&] { ensemble.average(random_inputs(2, 21, 4), 2, 21); }),
            "the network of parameter file '" + kParams +
                "width20.pt' takes 20 inputs, but the reduced feature table has 21 columns");
}

}  // namespace
}  // namespace quorvi
