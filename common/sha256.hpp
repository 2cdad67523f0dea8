#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvi {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The SHA-256 digest of the bytes (FIPS 180-4), so that a run can record exactly which inputs it
// read; the same digests as any other SHA-256 tool, for comparison from a shell.
Sha256Digest sha256(std::string_view bytes);

// The block functions that give those digests: the portable one, and the processor's SHA
// extensions, about ten times as fast. sha256 runs the extensions where the processor has them,
// unless QUORVI_VECTOR_FORM asks for the scalar form.
enum class Sha256Blocks { portable, sha_extensions };
bool runs(Sha256Blocks blocks);
Sha256Digest sha256(std::string_view bytes, Sha256Blocks blocks);

// The digest as 64 lowercase hexadecimal digits.
std::string to_hex(const Sha256Digest& digest);
inline std::string sha256_hex(std::string_view bytes) { return to_hex(sha256(bytes)); }

}  // namespace quorvi
