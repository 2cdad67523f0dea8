#include "ensemble_kernel.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>

#include "common/error.hpp"
#include "tests/support/error_message.hpp"

namespace quorvi {
namespace {

// Position of a float on the line of all floats, so that the difference of two positions counts
// the representable values between them (across zero and up to infinity as well).
std::int64_t ordinal(float v) {
  const auto bits = static_cast<std::int64_t>(std::bit_cast<std::uint32_t>(v) & 0x7fffffffu);
  return std::signbit(v) ? -bits : bits;
}

std::int64_t ulps(float got, double exact) {
  return std::llabs(ordinal(got) - ordinal(static_cast<float>(exact)));
}

// Arguments to try: every 61st float from 0 to `to` through the bit patterns (all binades,
// subnormals included), both signs, and a uniform grid in between.
std::vector<float> grid(float to) {
  std::vector<float> points;
  for (std::uint32_t bits = 0; bits <= std::bit_cast<std::uint32_t>(to); bits += 61) {
    points.push_back(std::bit_cast<float>(bits));
    points.push_back(-std::bit_cast<float>(bits));
  }
  for (int i = -2000000; i <= 2000000; ++i) points.push_back(to * static_cast<float>(i) / 2e6f);
  points.push_back(to);
  points.push_back(-to);
  return points;
}

struct MaxError {
  std::int64_t most = 0;
  float at = 0;
  void update(float x, float got, double exact) {
    const std::int64_t d = ulps(got, exact);
    if (d > most) {
      most = d;
      at = x;
    }
  }
};

// Up to 110: past 88.72 exp overflows and past -103.97 it rounds to zero, and both must come out
// as IEEE arithmetic gives them; subnormal results are counted in subnormal steps.
TEST(ExpF32, WithinOneUlpOfTheRoundedExactValue) {
  MaxError worst;
  for (float x : grid(110.0f)) worst.update(x, exp_f32(x), std::exp(double{x}));
  EXPECT_LE(worst.most, 1) << "at x = " << worst.at;
}

TEST(TanhF32, WithinTwoUlpOfTheRoundedExactValue) {
  MaxError worst;
  for (float x : grid(30.0f)) worst.update(x, tanh_f32(x), std::tanh(double{x}));
  EXPECT_LE(worst.most, 2) << "at x = " << worst.at;
}

TEST(ExpAndTanhF32, SpecialValues) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(exp_f32(0.0f), 1.0f);
  EXPECT_EQ(exp_f32(-0.0f), 1.0f);
  EXPECT_EQ(exp_f32(inf), inf);
  EXPECT_EQ(exp_f32(-inf), 0.0f);
  EXPECT_TRUE(std::isnan(exp_f32(nan)));
  EXPECT_EQ(tanh_f32(inf), 1.0f);
  EXPECT_EQ(tanh_f32(-inf), -1.0f);
  EXPECT_TRUE(std::isnan(tanh_f32(nan)));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(tanh_f32(0.0f)), 0u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(tanh_f32(-0.0f)), 0x80000000u);
  EXPECT_EQ(tanh_f32(1e-30f), 1e-30f);
}

// --- The ensemble ----------------------------------------------------------------------------

NetworkWeights random_network(std::mt19937_64& engine, std::size_t width, float scale) {
  std::normal_distribution<float> normal(0.0f, scale);
  NetworkWeights net;
  net.inputs = width;
  net.inputLayer.resize(kHiddenUnits * width);
  for (float& v : net.inputLayer) v = normal(engine);
  for (float& v : net.hl1) v = normal(engine);
  for (float& v : net.hl1Bias) v = normal(engine);
  net.bias = normal(engine);
  for (float& v : net.outputLayer) v = 4.0f * normal(engine);
  for (float& v : net.outputBias) v = normal(engine);
  return net;
}

std::vector<NetworkWeights> random_ensemble(std::size_t count, std::size_t width, float scale) {
  std::mt19937_64 engine(count * 1000 + width);
  std::vector<NetworkWeights> nets;
  for (std::size_t k = 0; k < count; ++k) nets.push_back(random_network(engine, width, scale));
  return nets;
}

// Small whole numbers like the reduced features, and a few larger ones that drive tanh into
// saturation and the softmax to scores far apart.
std::vector<float> random_inputs(std::size_t rows, std::size_t width, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::vector<float> x(rows * width);
  for (float& v : x) v = static_cast<float>(engine() % 7 == 0 ? engine() % 40 : engine() % 4);
  return x;
}

// The networks in double precision with the library's exp and tanh: the oracle.
std::vector<double> oracle(const std::vector<NetworkWeights>& nets, const std::vector<float>& x,
                           std::size_t width) {
  const std::size_t rows = x.size() / width;
  std::vector<double> mean(rows * kClusterCount, 0.0);
  for (std::size_t r = 0; r < rows; ++r) {
    for (const NetworkWeights& net : nets) {
      double h[kHiddenUnits], g[kHiddenUnits], e[kClusterCount], total = 0;
      for (std::size_t i = 0; i < kHiddenUnits; ++i) {
        double sum = 0;
        for (std::size_t j = 0; j < width; ++j)
          sum += double{net.inputLayer[i * width + j]} * x[r * width + j];
        h[i] = std::tanh(sum);
      }
      for (std::size_t i = 0; i < kHiddenUnits; ++i) {
        double sum = double{net.hl1Bias[i]} + net.bias;
        for (std::size_t j = 0; j < kHiddenUnits; ++j)
          sum += double{net.hl1[i * kHiddenUnits + j]} * h[j];
        g[i] = std::tanh(sum);
      }
      for (std::size_t c = 0; c < kClusterCount; ++c) {
        double sum = net.outputBias[c];
        for (std::size_t j = 0; j < kHiddenUnits; ++j)
          sum += double{net.outputLayer[c * kHiddenUnits + j]} * g[j];
        e[c] = std::exp(sum);
        total += e[c];
      }
      for (std::size_t c = 0; c < kClusterCount; ++c)
        mean[r * kClusterCount + c] += e[c] / total / nets.size();
    }
  }
  return mean;
}

// Row counts around the block of 128 samples; every row's result must be what that row gives
// alone, so neither the padding of the last block nor the neighbours in a block leak in.
class AverageNetworks : public testing::TestWithParam<std::size_t> {};

TEST_P(AverageNetworks, AgreesWithTheOracleAndEachRowStandsAlone) {
  const std::size_t rows = GetParam(), width = 21;
  const std::vector<NetworkWeights> nets = random_ensemble(7, width, 0.5f);
  const std::vector<float> x = random_inputs(rows, width, 5);
  const std::vector<float> got = average_networks(nets, x, width);
  ASSERT_EQ(got.size(), rows * kClusterCount);
  const std::vector<double> expected = oracle(nets, x, width);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i], expected[i], 1e-6) << "row " << i / 5 << " cluster " << i % 5;
  }
  for (std::size_t r = 0; r < rows; r += 37) {
    const std::vector<float> row(x.begin() + r * width, x.begin() + (r + 1) * width);
    const std::vector<float> alone = average_networks(nets, row, width);
    EXPECT_EQ(alone, std::vector<float>(got.begin() + r * 5, got.begin() + (r + 1) * 5)) << r;
  }
}

INSTANTIATE_TEST_SUITE_P(RowCounts, AverageNetworks, testing::Values(1, 127, 128, 129, 300),
                         [](const auto& info) { return "rows_" + std::to_string(info.param); });

// The same IEEE operations in the same order per sample: the wide form must not change a bit.
TEST(AverageNetworks, Avx2FormIsBitIdenticalToTheScalarForm) {
  if (!runs(VectorForm::avx2))
    GTEST_SKIP() << "the avx2 form is not run: this build or processor lacks it";
  for (float scale : {0.5f, 3.0f}) {
    const std::vector<NetworkWeights> nets = random_ensemble(20, 21, scale);
    const std::vector<float> x = random_inputs(1000, 21, 6);
    const std::vector<float> scalar = average_networks(nets, x, 21, VectorForm::scalar);
    const std::vector<float> wide = average_networks(nets, x, 21, VectorForm::avx2);
    ASSERT_EQ(scalar.size(), wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(wide[i]), std::bit_cast<std::uint32_t>(scalar[i]))
          << "scale " << scale << " value " << i;
    }
  }
}

using testing_support::error_message;

TEST(AverageNetworks, RejectsInputsThatDoNotFitTheNetworks) {
  const std::vector<NetworkWeights> nets = random_ensemble(2, 21, 0.5f);
  EXPECT_EQ(error_message([&] { average_networks(nets, random_inputs(2, 20, 1), 20); }),
            "average_networks: network 0 takes 21 inputs (210 input weights), but the rows have "
            "20");
  EXPECT_EQ(error_message([&] { average_networks(nets, std::vector<float>(43), 21); }),
            "average_networks: 43 inputs do not form rows of 21");
  EXPECT_EQ(error_message([&] { average_networks({}, random_inputs(2, 21, 1), 21); }),
            "average_networks: no networks to average");
}

}  // namespace
}  // namespace quorvi
