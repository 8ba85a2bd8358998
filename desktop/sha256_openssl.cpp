#include <openssl/evp.h>

#include "desktop/sha256.h"
#include "util/error.h"

namespace everysheet {

struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!state_->context || EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) != 1) {
    throw Error("无法计算校验值");
  }
}

Sha256::~Sha256() = default;

void Sha256::Add(const char* data, size_t n) { EVP_DigestUpdate(state_->context.get(), data, n); }

std::string Sha256::Finish() {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context.get(), value, &length);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[value[i] >> 4];
    hex += kHex[value[i] & 0xF];
  }
  return hex;
}

}  // namespace everysheet
