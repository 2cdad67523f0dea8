// The SHA-256 block function with the processor's SHA extensions: each sha256rnds2 does two
// rounds, sha256msg1 and sha256msg2 extend the message schedule four words at a time. The
// instructions keep the working variables as the pairs ABEF and CDGH, so the state is shuffled in
// that order on the way in and back on the way out. The portable form in sha256.cpp is the
// reference; the tests hold the two to the same digests.
#include "common/cpu_features.hpp"
#include "common/sha256_blocks.hpp"

#if QUORVI_TARGET_REGIONS
#include <immintrin.h>
#endif

namespace quorvi::sha256_blocks {

#if QUORVI_TARGET_REGIONS
QUORVI_TARGET_BEGIN("sha,sse4.1,ssse3")

void compress_with_sha_extensions(std::uint32_t state[8], const std::uint8_t* blocks,
                                  std::size_t count) {
  // Message words are big-endian.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  const __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<__m128i*>(state)), 0xB1);
  const __m128i efgh =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<__m128i*>(state + 4)), 0x1B);
  __m128i abef = _mm_alignr_epi8(dcba, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, dcba, 0xF0);

  for (std::size_t block = 0; block < count; ++block) {
    const std::uint8_t* data = blocks + 64 * block;
    const __m128i abef_before = abef, cdgh_before = cdgh;
    __m128i w[4];  // the schedule's last 16 words, four to a vector
                   // Unrolled, so that the four schedule vectors stay in registers.
#pragma GCC unroll 16
    for (int group = 0; group < 16; ++group) {
      __m128i& words = w[group % 4];
      if (group < 4) {
        words = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * group)), byte_swap);
      } else {
        // w[t-16] + s0(w[t-15]) + w[t-7], then + s1(w[t-2]) for the four words t.
        const __m128i& previous = w[(group + 3) % 4];
        const __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(words, w[(group + 1) % 4]),
                                              _mm_alignr_epi8(previous, w[(group + 2) % 4], 4));
        words = _mm_sha256msg2_epu32(partial, previous);
      }
      const __m128i input = _mm_add_epi32(
          words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * group)));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, input);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(input, 0x0E));
    }
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }

  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

QUORVI_TARGET_END
#else
void compress_with_sha_extensions(std::uint32_t state[8], const std::uint8_t* blocks,
                                  std::size_t count) {
  compress_portable(state, blocks, count);
}
#endif

}  // namespace quorvi::sha256_blocks
