#include "desktop/file_digest.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "desktop/sha256.h"
#include "util/error.h"
#include "util/file_status.h"
#include "util/text.h"

namespace everysheet {

FileDigest DigestOfContent(
    const std::function<size_t(uint64_t offset, char* buf, size_t n)>& read_at) {
  Sha256 sha;
  std::vector<char> buffer(1 << 20);
  uint64_t offset = 0;
  for (size_t got; (got = read_at(offset, buffer.data(), buffer.size())) > 0; offset += got) {
    sha.Add(buffer.data(), got);
  }
  return FileDigest{offset, sha.Finish()};
}

FileDigest DigestOfFile(const std::string& path) {
  std::ifstream in(OpenablePath(path), std::ios::binary);
  if (!in) throw Error("无法读取文件 '" + path + "'：" + std::strerror(errno));
  const FileDigest digest = DigestOfContent([&](uint64_t, char* buf, size_t n) {
    in.read(buf, static_cast<std::streamsize>(n));
    return static_cast<size_t>(in.gcount());
  });
  if (in.bad()) throw Error("无法读取文件 '" + path + "'：" + std::strerror(errno));
  return digest;
}

}  // namespace everysheet
