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

namespace {

class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
      throw Error("无法计算校验值");
    }
  }
  void Add(const char* data, size_t n) {
    EVP_DigestUpdate(context_.get(), data, n);
    size_ += n;
  }
  FileDigest Finish() {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), value, &length);
    static const char kHex[] = "0123456789abcdef";
    FileDigest digest{size_, {}};
    for (unsigned int i = 0; i < length; ++i) {
      digest.sha256 += kHex[value[i] >> 4];
      digest.sha256 += kHex[value[i] & 0xF];
    }
    return digest;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
  uint64_t size_ = 0;
};

}  // namespace

FileDigest DigestOfContent(
    const std::function<size_t(uint64_t offset, char* buf, size_t n)>& read_at) {
  Sha256 sha;
  std::vector<char> buffer(1 << 20);
  uint64_t offset = 0;
  for (size_t got; (got = read_at(offset, buffer.data(), buffer.size())) > 0; offset += got) {
    sha.Add(buffer.data(), got);
  }
  return sha.Finish();
}

FileDigest DigestOfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("无法读取文件 '" + path + "'：" + std::strerror(errno));
  const FileDigest digest = DigestOfContent([&](uint64_t, char* buf, size_t n) {
    in.read(buf, static_cast<std::streamsize>(n));
    return static_cast<size_t>(in.gcount());
  });
  if (in.bad()) throw Error("无法读取文件 '" + path + "'：" + std::strerror(errno));
  return digest;
}

}  // namespace everysheet
