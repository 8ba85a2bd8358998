#include "util/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "util/error.h"

namespace everysheet {
namespace {

std::string Reason(int error) { return std::strerror(error); }

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Removes the temporary file unless it has been renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }
  void Keep() { path_.clear(); }

 private:
  std::string path_;
};

}  // namespace

uint64_t CopyFileAtomically(const std::string& source, const std::string& destination,
                            const std::function<void()>& before_rename) {
  Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) throw Error("无法读取文件 '" + source + "'：" + Reason(errno));
  struct stat source_stat {};
  if (::fstat(in.get(), &source_stat) != 0 || !S_ISREG(source_stat.st_mode)) {
    throw Error("无法读取文件 '" + source + "'：不是普通文件");
  }
  mode_t mode = source_stat.st_mode & 07777;
  struct stat destination_stat {};
  if (::stat(destination.c_str(), &destination_stat) == 0) mode = destination_stat.st_mode & 07777;

  const std::filesystem::path target(destination);
  std::string pattern =
      (target.parent_path() / ("." + target.filename().string() + ".everysheet-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  Descriptor out(::mkostemp(name.data(), O_CLOEXEC));
  if (out.get() < 0) throw Error("无法写入文件 '" + destination + "'：" + Reason(errno));
  TemporaryFile temporary(name.data());

  uint64_t copied = 0;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw Error("无法读取文件 '" + source + "'：" + Reason(errno));
    if (got == 0) break;
    for (ssize_t put = 0; put < got;) {
      const ssize_t n = ::write(out.get(), buffer.data() + put, static_cast<size_t>(got - put));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw Error("无法写入文件 '" + destination + "'：" + Reason(errno));
      put += n;
    }
    copied += static_cast<uint64_t>(got);
  }
  if (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0 || ::close(out.release()) != 0) {
    throw Error("无法写入文件 '" + destination + "'：" + Reason(errno));
  }
  if (before_rename) before_rename();
  if (::rename(temporary.path().c_str(), destination.c_str()) != 0) {
    throw Error("无法写入文件 '" + destination + "'：" + Reason(errno));
  }
  temporary.Keep();
  // The rename itself reaches the disk with the folder.
  Descriptor folder(::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
  return copied;
}

}  // namespace everysheet
