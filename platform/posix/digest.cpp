/*
 * Hashes the parts in array order as one continuous message through nettle, so where one part ends
 * does not change the digest.
 */
#include <nettle/sha1.h>
#include <nettle/sha2.h>

#include "platform/digest.h"

namespace zl {

bool sha1(const DigestPart* parts, size_t count, uint8_t out[kSha1Size]) {
  sha1_ctx ctx;
  sha1_init(&ctx);
  for (size_t i = 0; i < count; ++i) sha1_update(&ctx, parts[i].length, parts[i].bytes);
  sha1_digest(&ctx, kSha1Size, out);
  // Nettle's calls report no failure, so the result is always true.
  return true;
}

bool sha256(const DigestPart* parts, size_t count, uint8_t out[kSha256Size]) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  for (size_t i = 0; i < count; ++i) sha256_update(&ctx, parts[i].length, parts[i].bytes);
  sha256_digest(&ctx, kSha256Size, out);
  return true;
}

}  // namespace zl
