#include "desktop/file_digest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "util/error.h"
#include "util/text.h"

namespace everysheet {

FileDigest DigestOfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("无法读取文件 '" + path + "'：" + std::strerror(errno));
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw Error("无法计算文件 '" + path + "' 的校验值");
  }
  FileDigest digest;
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<size_t>(in.gcount());
    if (got > 0) EVP_DigestUpdate(context.get(), buffer.data(), got);
    digest.size += got;
  }
  if (in.bad()) throw Error("无法读取文件 '" + path + "'：" + std::strerror(errno));
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), value, &length);
  for (unsigned int i = 0; i < length; ++i) {
    digest.sha256 += HexDigit(value[i] >> 4, false);
    digest.sha256 += HexDigit(value[i] & 0xF, false);
  }
  return digest;
}

}  // namespace everysheet
