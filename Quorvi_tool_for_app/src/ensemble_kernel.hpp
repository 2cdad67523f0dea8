#pragma once

// Evaluation of the network ensemble on blocks of samples: the forward pass of every Net (nn.hpp),
// read from the Net's own members and written so that its loops over samples vectorise.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/cpu_features.hpp"
#include "nn.hpp"

namespace quorvi {

// Evaluates every network on every row of `inputs` (rows x width, row by row) and returns rows x 5
// averaged probabilities: per sample, the networks' outputs added in the order of `networks` into
// a 32-bit sum (the first output taken as it is), divided by their number in 32 bits. Each output
// is the bits that Net::forward gives for that row. A row's result depends on nothing but that
// row, so neither the block size nor the rows around it can change it. The evaluation is compiled
// in two forms, scalar and avx2 (the widest up to `form` runs); both do the same IEEE operations
// in the same order on every sample (the vector lanes run over samples and the build forbids fused
// multiply-adds), so they give bit-identical results.
// The input is checked where it enters, by Ensemble::average: here `networks` is not empty, width
// is not 0, every network takes `width` inputs and inputs.size() is a multiple of width.
std::vector<float> average_networks(std::span<const Net> networks, std::span<const float> inputs,
                                    std::size_t width, VectorForm form = vector_form());

namespace detail {

// e^x for |x| <= 89 by x = k ln2 + r with |r| <= ln2/2 (Cody-Waite split of ln2, so r is exact),
// e^r by the minimax polynomial of Cephes' expf, and 2^k built in the exponent bits. Only the
// last product rounds. kSplitScale builds 2^k as 2^(k/2) 2^(k-k/2), so that k may leave the
// exponent range and results that are subnormal or overflow come out as IEEE multiplication gives
// them; without it, k must stay within [-126, 127].
template <bool kSplitScale>
inline float exp_reduced(float x) {
  constexpr float kLog2e = 1.44269504088896341f;
  constexpr float kLn2Hi = 0.693359375f;  // 9 significant bits: k * kLn2Hi is exact for |k| < 2^15
  constexpr float kLn2Lo = -2.12194440e-4f;
  constexpr float kRound = 12582912.0f;  // 1.5 * 2^23: adding it rounds to an integer
  const float shifted = x * kLog2e + kRound;
  const float kf = shifted - kRound;
  const std::int32_t k = std::bit_cast<std::int32_t>(shifted) - std::bit_cast<std::int32_t>(kRound);
  const float r = (x - kf * kLn2Hi) - kf * kLn2Lo;
  float p = 1.9875691500e-4f;
  p = p * r + 1.3981999507e-3f;
  p = p * r + 8.3334519073e-3f;
  p = p * r + 4.1665795894e-2f;
  p = p * r + 1.6666665459e-1f;
  p = p * r + 5.0000001201e-1f;
  const float y = p * (r * r) + r + 1.0f;
  if constexpr (kSplitScale) {
    const std::int32_t k1 = k >> 1;
    return y * std::bit_cast<float>((k1 + 127) << 23) * std::bit_cast<float>((k - k1 + 127) << 23);
  } else {
    return y * std::bit_cast<float>((k + 127) << 23);
  }
}

}  // namespace detail

// exp in 32-bit floats, written so that a loop of it vectorises (std::exp does not). Within 1 ulp
// of the correctly rounded value on normal results; exp(-inf) = 0, exp(inf) = inf, NaN stays NaN.
inline float exp_f32(float x) {
  // Beyond these bounds the result is 0 or inf already; the clamp keeps k within reach of the
  // split scale. NaN passes both comparisons and comes out as NaN.
  x = x < -105.0f ? -105.0f : x;
  x = x > 89.0f ? 89.0f : x;
  return detail::exp_reduced<true>(x);
}

// tanh in 32-bit floats, vectorisable: below |x| = 0.625 the odd minimax polynomial of Cephes'
// tanhf (1 - 2/(e^2x + 1) would lose the small result to cancellation there), above it
// 1 - 2/(e^2|x| + 1). |x| is cut at 9.5, where tanh has rounded to 1 in 32 bits, which keeps
// e^2|x| below 2^28 and lets the cheaper form of exp serve. Within a few ulp of the correctly
// rounded value; odd, with tanh(-0) = -0, tanh(+-inf) = +-1 and NaN kept.
inline float tanh_f32(float x) {
  float a = std::fabs(x);
  a = a > 9.5f ? 9.5f : a;
  const float z = a * a;
  float p = -5.70498872745e-3f;
  p = p * z + 2.06390887954e-2f;
  p = p * z - 5.37397155531e-2f;
  p = p * z + 1.33314422036e-1f;
  p = p * z - 3.33332819422e-1f;
  const float small = p * z * a + a;
  const float large = 1.0f - 2.0f / (detail::exp_reduced<false>(a + a) + 1.0f);
  return std::copysign(a < 0.625f ? small : large, x);
}

}  // namespace quorvi
