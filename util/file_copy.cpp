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
#include "util/system_error_text.h"
#include "util/text.h"

namespace everysheet {
namespace {

// The longest name a folder takes, in bytes, on the file systems a workbook lives on.
constexpr size_t kLongestName = 255;
constexpr char kTemporarySuffix[] = ".everysheet-XXXXXX";

std::string Reason(int error) { return SystemErrorText(error); }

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

}  // namespace

StagedFileCopy::StagedFileCopy(const std::string& source, std::string destination)
    : destination_(std::move(destination)) {
  Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) throw Error("无法读取文件 '" + source + "'：" + Reason(errno));
  struct stat source_stat {};
  if (::fstat(in.get(), &source_stat) != 0 || !S_ISREG(source_stat.st_mode)) {
    throw Error("无法读取文件 '" + source + "'：不是普通文件");
  }
  mode_t mode = source_stat.st_mode & 07777;
  struct stat destination_stat {};
  if (::stat(destination_.c_str(), &destination_stat) == 0) {
    mode = destination_stat.st_mode & 07777;
  }

  const std::filesystem::path target(destination_);
  const std::string base(CutAtCharacterBoundary(target.filename().string(),
                                                kLongestName - 1 - (sizeof kTemporarySuffix - 1)));
  std::string pattern = (target.parent_path() / ("." + base + kTemporarySuffix)).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  Descriptor out(::mkostemp(name.data(), O_CLOEXEC));
  if (out.get() < 0) throw Error("无法写入文件 '" + destination_ + "'：" + Reason(errno));
  temporary_ = name.data();
  try {
    std::vector<char> buffer(1 << 20);
    for (;;) {
      const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw Error("无法读取文件 '" + source + "'：" + Reason(errno));
      if (got == 0) break;
      for (ssize_t put = 0; put < got;) {
        const ssize_t n = ::write(out.get(), buffer.data() + put, static_cast<size_t>(got - put));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Error("无法写入文件 '" + destination_ + "'：" + Reason(errno));
        put += n;
      }
      size_ += static_cast<uint64_t>(got);
    }
    if (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0 || ::close(out.release()) != 0) {
      throw Error("无法写入文件 '" + destination_ + "'：" + Reason(errno));
    }
  } catch (...) {
    ::unlink(temporary_.c_str());
    throw;
  }
}

StagedFileCopy::~StagedFileCopy() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void StagedFileCopy::Commit() {
  if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
    throw Error("无法写入文件 '" + destination_ + "'：" + Reason(errno));
  }
  temporary_.clear();
  // The rename itself reaches the disk with the folder.
  const std::filesystem::path folder = std::filesystem::path(destination_).parent_path();
  Descriptor listing(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing.get() >= 0) ::fsync(listing.get());
}

}  // namespace everysheet
