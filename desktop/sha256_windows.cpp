// windows.h comes first.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include "desktop/sha256.h"
#include "util/error.h"

namespace everysheet {

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!BCRYPT_SUCCESS(
          BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
      !BCRYPT_SUCCESS(
          BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0))) {
    throw Error("无法计算校验值");
  }
}

Sha256::~Sha256() = default;

void Sha256::Add(const char* data, size_t n) {
  // BCryptHashData takes at most 4 GB at a time.
  while (n > 0) {
    const ULONG chunk = n > 0x40000000 ? 0x40000000 : static_cast<ULONG>(n);
    BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data)), chunk, 0);
    data += chunk;
    n -= chunk;
  }
}

std::string Sha256::Finish() {
  unsigned char value[32];
  if (!BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, value, sizeof value, 0))) {
    throw Error("无法计算校验值");
  }
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : value) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0xF];
  }
  return hex;
}

}  // namespace everysheet
