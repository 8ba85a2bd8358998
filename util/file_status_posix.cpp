#include "util/file_status.h"

namespace everysheet {
namespace {

std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

std::filesystem::file_status FileStatus(const std::string& path, std::error_code& error) {
  return std::filesystem::status(PathOf(path), error);
}

bool NameExists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(PathOf(path), ignored));
}

std::string RealPath(const std::string& path, std::error_code& error) {
  const std::u8string real = std::filesystem::canonical(PathOf(path), error).u8string();
  return error ? std::string() : std::string(real.begin(), real.end());
}

uint64_t FileSize(const std::string& path, std::error_code& error) {
  const uintmax_t size = std::filesystem::file_size(PathOf(path), error);
  return error ? 0 : size;
}

std::filesystem::path OpenablePath(const std::string& path) { return PathOf(path); }

}  // namespace everysheet
