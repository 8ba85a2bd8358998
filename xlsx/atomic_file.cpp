/*
 * Replaces an existing file so that a failed save leaves the old one in place. The caller's write
 * fills a temporary file beside the target, its check reads that file back, and only then are mode
 * and owner copied, the data synced and the file renamed over the target. Until the rename, every
 * error path throws and the guard object's destructor deletes the temporary.
 */
#include "xlsx/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/error.h"

namespace everysheet::xlsx {
namespace {

std::string SystemReason(int error) {
  switch (error) {
    case ENOSPC:
      return "磁盘空间不足";
    case EDQUOT:
      return "超出了磁盘配额";
    case EACCES:
    case EPERM:
      return "没有写入权限";
    case EROFS:
      return "所在的文件系统是只读的";
    default:
      return std::strerror(error);
  }
}

// The temporary file; removed unless it has been renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string pattern) : path_(std::move(pattern)) {
    // mkstemp overwrites the trailing XXXXXX in place, so path_ then holds the real name.
    fd_ = ::mkstemp(path_.data());
    if (fd_ < 0) error_ = errno;
  }
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    // A nonzero error_ means no file was created, so there is nothing to unlink.
    if (!committed_ && error_ == 0) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }
  int error() const { return error_; }
  const std::string& path() const { return path_; }
  int Close() {
    const int status = ::close(fd_);
    // Cleared even when close fails, so the destructor cannot close the descriptor twice.
    fd_ = -1;
    return status;
  }
  void Commit() { committed_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  int error_ = 0;
  bool committed_ = false;
};

}  // namespace

void ReplaceFileAtomically(const std::string& path, const std::string& display_name,
                           const std::function<void(ByteSink&)>& write,
                           const std::function<void(ByteSource&)>& check) {
  const std::string failed = "无法保存工作簿 '" + display_name + "'：";
  struct stat old {};
  // The target must already exist; its mode and owner are reused below.
  if (::stat(path.c_str(), &old) != 0) throw Error(failed + SystemReason(errno));
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // Same directory as the target, since rename cannot cross file systems: "a/b.xls" gives
  // "a/.~b.xls.everysheet-" plus six characters.
  TemporaryFile temporary(directory + "/.~" + base + ".everysheet-XXXXXX");
  if (temporary.fd() < 0) throw Error(failed + SystemReason(temporary.error()));

  FileSink sink(temporary.fd(), display_name);
  try {
    write(sink);
    struct stat written {};
    if (::fstat(temporary.fd(), &written) != 0) throw Error(SystemReason(errno));
    const int reader = ::dup(temporary.fd());
    if (reader < 0) throw Error(SystemReason(errno));
    FileSource content(reader, static_cast<uint64_t>(written.st_size), temporary.path());
    check(content);
  } catch (const Error& e) {
    // Errors thrown inside the block carry only the reason; the prefix is added once here.
    throw Error(failed + e.what());
  }
  if (::fchmod(temporary.fd(), old.st_mode & 07777) != 0) throw Error(failed + SystemReason(errno));
  if (::fchown(temporary.fd(), old.st_uid, old.st_gid) != 0) {
    // Only the owner's group may not be ours to give; the permissions are kept regardless.
  }
  // Must precede the rename, or a crash could leave the target's name on incomplete data.
  if (::fsync(temporary.fd()) != 0) throw Error(failed + SystemReason(errno));
  if (temporary.Close() != 0) throw Error(failed + SystemReason(errno));
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) {
    throw Error(failed + SystemReason(errno));
  }
  temporary.Commit();
  // Make the rename itself durable.
  const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace everysheet::xlsx
