/*
 * Runs SHA-1 twice under one key, feeding the first digest into the second.
 */
#include "platform/digest.h"

namespace zl {

bool keyed_sha1(const uint8_t key[16], const uint8_t message[kSha1Size], uint8_t out[kSha1Size]) {
  uint8_t inner[kSha1Size];
  const DigestPart first[] = {{key, 16}, {message, kSha1Size}};
  // When this fails, out is never written.
  if (!sha1(first, 2, inner)) return false;
  const DigestPart second[] = {{key, 16}, {inner, kSha1Size}};
  return sha1(second, 2, out);
}

}  // namespace zl
