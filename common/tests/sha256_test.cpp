#include "common/sha256.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi {
namespace {

struct DigestCase {
  const char* name;
  std::string message;
  const char* digest;
};

class Sha256Test : public testing::TestWithParam<DigestCase> {};

TEST_P(Sha256Test, GivesTheKnownDigest) {
  EXPECT_EQ(sha256_hex(GetParam().message), GetParam().digest);
  EXPECT_EQ(to_hex(sha256(GetParam().message, Sha256Blocks::portable)), GetParam().digest);
  if (runs(Sha256Blocks::sha_extensions)) {
    EXPECT_EQ(to_hex(sha256(GetParam().message, Sha256Blocks::sha_extensions)), GetParam().digest);
  }
}

// The published test vectors, and messages of 'a' whose lengths stand at the edges of the padding
// (55 bytes still fit the length into the last block, 56 do not) and bytes above 0x7f; digests
// from coreutils' sha256sum.
INSTANTIATE_TEST_SUITE_P(
    Vectors, Sha256Test,
    testing::Values(
        DigestCase{"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        DigestCase{"Abc", "abc",
                   "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        DigestCase{"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                   "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        DigestCase{"A55", std::string(55, 'a'),
                   "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        DigestCase{"A56", std::string(56, 'a'),
                   "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        DigestCase{"A63", std::string(63, 'a'),
                   "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        DigestCase{"A64", std::string(64, 'a'),
                   "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        DigestCase{"A119", std::string(119, 'a'),
                   "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        DigestCase{"A120", std::string(120, 'a'),
                   "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
        DigestCase{"MillionA", std::string(1000000, 'a'),
                   "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        DigestCase{"HighBytes", std::string("\xff\x00\x80", 3),
                   "ef192b7af54e943f206ab27075ec1805384c972c9959fc5820f1fa7d5268fcef"}),
    [](const testing::TestParamInfo<DigestCase>& info) { return info.param.name; });

// Every length up to four blocks and a few large ones, with bytes of every value: the two block
// functions must agree on all of them, as the known digests can only sample them.
TEST(Sha256Blocks, ExtensionsAgreeWithThePortableForm) {
  if (!runs(Sha256Blocks::sha_extensions)) GTEST_SKIP() << "no SHA extensions on this processor";
  std::string bytes;
  std::uint32_t x = 12345;
  for (int i = 0; i < (1 << 20) + 77; ++i) {
    x = x * 1664525u + 1013904223u;
    bytes.push_back(static_cast<char>(x >> 24));
  }
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= 256; ++length) lengths.push_back(length);
  lengths.insert(lengths.end(), {4095, 4096, 65537, bytes.size()});
  for (const std::size_t length : lengths) {
    const std::string_view message(bytes.data(), length);
    EXPECT_EQ(to_hex(sha256(message, Sha256Blocks::sha_extensions)),
              to_hex(sha256(message, Sha256Blocks::portable)))
        << length << " bytes";
  }
}

}  // namespace
}  // namespace quorvi
