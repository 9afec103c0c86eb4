// SHA-1 and SHA-256 from the system's own well-kept implementation: nettle
// on Linux, CNG (BCrypt) on Windows. Used for the SHA-1 challenge of
// bq30z55 gauges and the checksum of data-flash backups.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zl {

constexpr size_t kSha1Size = 20;
constexpr size_t kSha256Size = 32;

// The digest of the parts, concatenated in order (nullptr parts of length 0
// are allowed). False when the system's hash could not run.
struct DigestPart {
  const uint8_t* bytes;
  size_t length;
};
bool sha1(const DigestPart* parts, size_t count, uint8_t out[kSha1Size]);
bool sha256(const DigestPart* parts, size_t count, uint8_t out[kSha256Size]);

// The gauges' keyed answer to a 20-byte challenge: SHA-1(K || SHA-1(K || M))
// with a 16-byte key.
bool keyed_sha1(const uint8_t key[16], const uint8_t message[kSha1Size], uint8_t out[kSha1Size]);

}  // namespace zl
