#include "ensemble_kernel.hpp"

#include <algorithm>

#include "common/cpu_features.hpp"

namespace quorvi {
namespace {

// Samples per block. The loops below run over the samples of a block, contiguous in memory, so
// the compiler turns them into vector code without remainder loops; a block's inputs and
// intermediate values (about 25 kB with 21 inputs) stay in the first-level cache while every
// network (1.5 kB each) passes over them.
constexpr std::size_t kBlock = 128;

// The working set of one block, structure of arrays: value v of sample s at [v * kBlock + s].
struct Block {
  explicit Block(std::size_t width) : x(width * kBlock) {}
  std::vector<float> x;
  alignas(64) float h[kHiddenUnits * kBlock];
  alignas(64) float g[kHiddenUnits * kBlock];
  alignas(64) float z[cluster_count * kBlock];
  alignas(64) float sum[cluster_count * kBlock];
};

// The products below keep kOut running sums of one vector of samples in registers while the
// inputs pass once, instead of sending one sum through memory per input. The compiler does not
// vectorise that loop nest by itself, so it is written with the compiler's generic vectors, whose
// arithmetic is element-wise IEEE like that of scalars: the vector width changes nothing but speed.
// Eight lanes suit AVX2's 16 registers of 8 floats, four the portable form (SSE2's 16 of 4 on
// x86-64).
// (An alias template cannot carry a dependent vector_size: the compiler drops it.)
typedef float Lanes4 __attribute__((vector_size(4 * sizeof(float))));
typedef float Lanes8 __attribute__((vector_size(8 * sizeof(float))));
template <std::size_t kLanes>
struct LanesOf;
template <>
struct LanesOf<4> {
  using type = Lanes4;
};
template <>
struct LanesOf<8> {
  using type = Lanes8;
};

// dst[o][s] = sum over j of w[o][j] src[j][s], with w kOut x inputs row-major and the sum taken
// from j = 0 up.
template <std::size_t kLanes, std::size_t kOut>
[[gnu::always_inline]] inline void product(const float* w, std::size_t inputs, const float* src,
                                           float* dst) {
  using V = typename LanesOf<kLanes>::type;
  static_assert(sizeof(V) == kLanes * sizeof(float));
  for (std::size_t s0 = 0; s0 < kBlock; s0 += kLanes) {
    V acc[kOut];
    V v;
    __builtin_memcpy(&v, src + s0, sizeof v);
    for (std::size_t o = 0; o < kOut; ++o) acc[o] = w[o * inputs] * v;
    for (std::size_t j = 1; j < inputs; ++j) {
      __builtin_memcpy(&v, src + j * kBlock + s0, sizeof v);
      for (std::size_t o = 0; o < kOut; ++o) acc[o] += w[o * inputs + j] * v;
    }
    for (std::size_t o = 0; o < kOut; ++o) {
      __builtin_memcpy(dst + o * kBlock + s0, &acc[o], sizeof v);
    }
  }
}

// Adds one network's probabilities for the samples of a block into block.sum (or stores them, for
// the first network: 0 + p would be p anyway, but storing spares clearing the sums).
template <std::size_t kLanes>
[[gnu::always_inline]] inline void add_network(const Net& net, std::size_t width, Block& block,
                                               bool first) {
  product<kLanes, kHiddenUnits>(net.inputLayer.weight.data(), width, block.x.data(), block.h);
  for (std::size_t i = 0; i < kHiddenUnits * kBlock; ++i) block.h[i] = tanh_f32(block.h[i]);
  // hl1 adds its bias vector, then the network's scalar bias is added, in that order.
  product<kLanes, kHiddenUnits>(net.hl1.weight.data(), kHiddenUnits, block.h, block.g);
  for (std::size_t i = 0; i < kHiddenUnits; ++i) {
    const float b = net.hl1.bias[i];
    const float bias = net.bias;
    float* g = block.g + i * kBlock;
    for (std::size_t s = 0; s < kBlock; ++s) g[s] = tanh_f32((g[s] + b) + bias);
  }
  product<kLanes, cluster_count>(net.outputLayer.weight.data(), kHiddenUnits, block.g, block.z);
  for (std::size_t c = 0; c < cluster_count; ++c) {
    const float b = net.outputLayer.bias[c];
    float* z = block.z + c * kBlock;
    for (std::size_t s = 0; s < kBlock; ++s) z[s] += b;
  }
  // Softmax over the five scores of each sample. Subtracting the largest score first keeps exp
  // from overflowing and changes the quotients only by rounding. h is free by now and holds the
  // largest score and the reciprocal of the sum of the exponentials.
  float* z = block.z;
  float* top = block.h;
  float* total = block.h + kBlock;
  for (std::size_t s = 0; s < kBlock; ++s) top[s] = z[s];
  for (std::size_t c = 1; c < cluster_count; ++c) {
    const float* zc = z + c * kBlock;
    for (std::size_t s = 0; s < kBlock; ++s) top[s] = zc[s] > top[s] ? zc[s] : top[s];
  }
  for (std::size_t c = 0; c < cluster_count; ++c) {
    float* zc = z + c * kBlock;
    for (std::size_t s = 0; s < kBlock; ++s) zc[s] = exp_f32(zc[s] - top[s]);
  }
  // One division per sample and five products: divisions are the slowest vector operation, and
  // the second rounding costs at most an ulp of each probability.
  for (std::size_t s = 0; s < kBlock; ++s) {
    total[s] = 1.0f / ((((z[s] + z[kBlock + s]) + z[2 * kBlock + s]) + z[3 * kBlock + s]) +
                       z[4 * kBlock + s]);
  }
  float* sum = block.sum;
  for (std::size_t c = 0; c < cluster_count; ++c) {
    const float* e = z + c * kBlock;
    float* sc = sum + c * kBlock;
    if (first) {
      for (std::size_t s = 0; s < kBlock; ++s) sc[s] = e[s] * total[s];
    } else {
      for (std::size_t s = 0; s < kBlock; ++s) sc[s] += e[s] * total[s];
    }
  }
}

// The whole evaluation, compiled once per form by the wrappers below (see common/cpu_features.hpp);
// flatten inlines everything it calls, so each wrapper's loops are vectorised for its own target.
template <std::size_t kLanes>
[[gnu::always_inline]] inline void evaluate(std::span<const Net> networks,
                                            std::span<const float> inputs, std::size_t width,
                                            float* out) {
  const std::size_t rows = inputs.size() / width;
  const float count = static_cast<float>(networks.size());
  Block block(width);
  for (std::size_t row0 = 0; row0 < rows; row0 += kBlock) {
    const std::size_t used = std::min(kBlock, rows - row0);
    // Samples past the end of the table are zeros: they are evaluated like any sample and their
    // results dropped, which keeps every loop at its full, fixed length.
    std::fill(block.x.begin(), block.x.end(), 0.0f);
    for (std::size_t s = 0; s < used; ++s) {
      const float* row = inputs.data() + (row0 + s) * width;
      for (std::size_t j = 0; j < width; ++j) block.x[j * kBlock + s] = row[j];
    }
    for (std::size_t k = 0; k < networks.size(); ++k)
      add_network<kLanes>(networks[k], width, block, k == 0);
    for (std::size_t s = 0; s < used; ++s) {
      for (std::size_t c = 0; c < cluster_count; ++c) {
        out[(row0 + s) * cluster_count + c] = block.sum[c * kBlock + s] / count;
      }
    }
  }
}

[[gnu::flatten]] void evaluate_scalar(std::span<const Net> networks, std::span<const float> inputs,
                                      std::size_t width, float* out) {
  evaluate<4>(networks, inputs, width, out);
}

#if QUORVI_TARGET_REGIONS
QUORVI_TARGET_BEGIN("avx2")
[[gnu::flatten]] void evaluate_avx2(std::span<const Net> networks, std::span<const float> inputs,
                                    std::size_t width, float* out) {
  evaluate<8>(networks, inputs, width, out);
}
QUORVI_TARGET_END
#endif

}  // namespace

std::vector<float> average_networks(std::span<const Net> networks, std::span<const float> inputs,
                                    std::size_t width, VectorForm form) {
  require_runs(form, "average_networks");
  std::vector<float> out(inputs.size() / width * cluster_count);
#if QUORVI_TARGET_REGIONS
  if (widest_up_to(form, VectorForm::avx2) == VectorForm::avx2) {
    evaluate_avx2(networks, inputs, width, out.data());
    return out;
  }
#endif
  evaluate_scalar(networks, inputs, width, out.data());
  return out;
}

}  // namespace quorvi
