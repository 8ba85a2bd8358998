// CopyFileAtomically on Windows: the copy goes into a hidden file beside the destination, is
// flushed to the disk and moved over the destination in one step.
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/file_copy.h"
#include "util/system_message.h"
#include "util/wide_text.h"

namespace everysheet {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  bool Close() {
    const bool closed = !valid() || CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
};

// Removes the temporary file unless it has been moved into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::wstring path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) DeleteFileW(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::wstring& path() const { return path_; }
  void Keep() { path_.clear(); }

 private:
  std::wstring path_;
};

std::string Reason() { return SystemMessage(GetLastError()); }

}  // namespace

uint64_t CopyFileAtomically(const std::string& source, const std::string& destination,
                            const std::function<void()>& before_rename) {
  const std::wstring from = LongPathFromUtf8(source);
  const std::wstring to = LongPathFromUtf8(destination);
  Handle in(CreateFileW(from.c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in.valid()) throw Error("无法读取文件 '" + source + "'：" + Reason());
  if (GetFileType(in.get()) != FILE_TYPE_DISK) {
    throw Error("无法读取文件 '" + source + "'：不是普通文件");
  }
  // Beside the destination, under a name of its own length: one made from the destination's
  // name would be longer than the longest name the file system takes, when that one is.
  const std::filesystem::path target(to);
  std::wstring temporary_path;
  HANDLE created = INVALID_HANDLE_VALUE;
  for (unsigned attempt = 0; attempt < 100 && created == INVALID_HANDLE_VALUE; ++attempt) {
    temporary_path = LongPathFromWide(
        (target.parent_path() / (L".everysheet-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(GetTickCount64() + attempt)))
            .wstring());
    created = CreateFileW(temporary_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (created == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  Handle out(created);
  if (!out.valid()) throw Error("无法写入文件 '" + destination + "'：" + Reason());
  TemporaryFile temporary(temporary_path);

  uint64_t copied = 0;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    DWORD got = 0;
    if (ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) == 0) {
      throw Error("无法读取文件 '" + source + "'：" + Reason());
    }
    if (got == 0) break;
    DWORD put = 0;
    if (WriteFile(out.get(), buffer.data(), got, &put, nullptr) == 0 || put != got) {
      throw Error("无法写入文件 '" + destination + "'：" + Reason());
    }
    copied += got;
  }
  if (FlushFileBuffers(out.get()) == 0 || !out.Close()) {
    throw Error("无法写入文件 '" + destination + "'：" + Reason());
  }
  if (before_rename) before_rename();
  if (MoveFileExW(temporary.path().c_str(), to.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    throw Error("无法写入文件 '" + destination + "'：" + Reason());
  }
  temporary.Keep();
  const DWORD attributes = GetFileAttributesW(to.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    SetFileAttributesW(to.c_str(), attributes & ~FILE_ATTRIBUTE_HIDDEN);
  }
  return copied;
}

}  // namespace everysheet
