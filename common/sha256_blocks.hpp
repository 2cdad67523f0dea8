#pragma once

// The SHA-256 block function in its two forms, for sha256.cpp: each runs the compression over
// whole 64-byte blocks and gives the same state, the second in a few instructions a round.
#include <cstddef>
#include <cstdint>

namespace quorvi::sha256_blocks {

// The first 32 bits of the fractional parts of the cube roots of the first 64 primes.
extern const std::uint32_t kRoundConstants[64];

void compress_portable(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count);

// Only where the processor has the SHA extensions (CpuFeatures::sha, never set in a build without
// target regions, where this is the portable form).
void compress_with_sha_extensions(std::uint32_t state[8], const std::uint8_t* blocks,
                                  std::size_t count);

}  // namespace quorvi::sha256_blocks
