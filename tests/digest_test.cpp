// SHA-1 and SHA-256 from the system's library against the FIPS 180 test
// vectors, and the gauges' keyed SHA-1 against the formula worked out apart.
#include <gtest/gtest.h>

#include <string>

#include "platform/digest.h"

namespace zl::test {
namespace {

std::string hex(const uint8_t* b, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += std::string{kHex[b[i] >> 4], kHex[b[i] & 15]};
  return s;
}

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(Digest, Fips180Vectors) {
  struct Case {
    std::string message;
    const char* sha1;
    const char* sha256;
  };
  const std::string million_a(1000000, 'a');
  const Case cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {million_a, "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 20));
    uint8_t out1[kSha1Size];
    uint8_t out256[kSha256Size];
    // In two parts: the parts are hashed as one message.
    const size_t half = c.message.size() / 2;
    const DigestPart parts[] = {{bytes(c.message), half}, {bytes(c.message) + half, c.message.size() - half}};
    ASSERT_TRUE(sha1(parts, 2, out1));
    ASSERT_TRUE(sha256(parts, 2, out256));
    EXPECT_EQ(hex(out1, kSha1Size), c.sha1);
    EXPECT_EQ(hex(out256, kSha256Size), c.sha256);
  }
}

TEST(Digest, KeyedSha1IsShaOfKeyAndShaOfKeyAndMessage) {
  // The published default bq30z55 key and the message 00 01 .. 13; the
  // expected answer worked out with another SHA-1 implementation.
  const uint8_t key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                           0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
  uint8_t message[kSha1Size];
  for (size_t i = 0; i < kSha1Size; ++i) message[i] = static_cast<uint8_t>(i);
  uint8_t out[kSha1Size];
  ASSERT_TRUE(keyed_sha1(key, message, out));
  EXPECT_EQ(hex(out, kSha1Size), "b78043012bb40f9ff86404f645c2ab6a9f28eaf3");
}

}  // namespace
}  // namespace zl::test
