// CNG's hash provider: one hash object per digest.
#include <windows.h>
#include <bcrypt.h>

#include "platform/digest.h"

namespace zl {
namespace {

bool digest(LPCWSTR algorithm, const DigestPart* parts, size_t count, uint8_t* out, ULONG size) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (BCryptOpenAlgorithmProvider(&alg, algorithm, nullptr, 0) < 0) return false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
  for (size_t i = 0; ok && i < count; ++i) {
    if (parts[i].length == 0) continue;
    ok = BCryptHashData(hash, const_cast<PUCHAR>(parts[i].bytes), static_cast<ULONG>(parts[i].length), 0) >= 0;
  }
  ok = ok && BCryptFinishHash(hash, out, size, 0) >= 0;
  if (hash) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(alg, 0);
  return ok;
}

}  // namespace

bool sha1(const DigestPart* parts, size_t count, uint8_t out[kSha1Size]) {
  return digest(BCRYPT_SHA1_ALGORITHM, parts, count, out, kSha1Size);
}

bool sha256(const DigestPart* parts, size_t count, uint8_t out[kSha256Size]) {
  return digest(BCRYPT_SHA256_ALGORITHM, parts, count, out, kSha256Size);
}

}  // namespace zl
