// StagedFileCopy on Windows: the copy goes into a hidden file beside the destination, is
// flushed to the disk and moved over the destination in one step.
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/file_copy.h"
#include "util/system_error_text.h"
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

// The longest name a folder takes, in UTF-16 code units.
constexpr size_t kLongestName = 255;

// The first |max_units| code units of |name|, never half a surrogate pair.
std::wstring CutName(const std::wstring& name, size_t max_units) {
  if (name.size() <= max_units) return name;
  size_t end = max_units;
  if (end > 0 && name[end - 1] >= 0xD800 && name[end - 1] <= 0xDBFF) --end;
  return name.substr(0, end);
}

std::string Reason() { return SystemErrorText(GetLastError()); }

}  // namespace

StagedFileCopy::StagedFileCopy(const std::string& source, std::string destination)
    : destination_(std::move(destination)) {
  const std::wstring from = LongPathFromUtf8(source);
  const std::wstring to = LongPathFromUtf8(destination_);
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
  const std::wstring base = target.filename().wstring();
  std::wstring temporary_path;
  HANDLE created = INVALID_HANDLE_VALUE;
  for (unsigned attempt = 0; attempt < 100 && created == INVALID_HANDLE_VALUE; ++attempt) {
    const std::wstring tail = L".everysheet-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount64() + attempt);
    temporary_path = LongPathFromWide(
        (target.parent_path() / (L"." + CutName(base, kLongestName - 1 - tail.size()) + tail))
            .wstring());
    created = CreateFileW(temporary_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (created == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  Handle out(created);
  if (!out.valid()) throw Error("无法写入文件 '" + destination_ + "'：" + Reason());
  const auto discard = [&] {
    out.Close();
    DeleteFileW(temporary_path.c_str());
  };
  std::vector<char> buffer(1 << 20);
  for (;;) {
    DWORD got = 0;
    if (ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) == 0) {
      const std::string reason = Reason();
      discard();
      throw Error("无法读取文件 '" + source + "'：" + reason);
    }
    if (got == 0) break;
    DWORD put = 0;
    if (WriteFile(out.get(), buffer.data(), got, &put, nullptr) == 0 || put != got) {
      const std::string reason = Reason();
      discard();
      throw Error("无法写入文件 '" + destination_ + "'：" + reason);
    }
    size_ += got;
  }
  if (FlushFileBuffers(out.get()) == 0 || !out.Close()) {
    const std::string reason = Reason();
    discard();
    throw Error("无法写入文件 '" + destination_ + "'：" + reason);
  }
  temporary_ = Utf8FromWide(temporary_path);
}

StagedFileCopy::~StagedFileCopy() {
  if (!temporary_.empty()) DeleteFileW(WideFromUtf8(temporary_).c_str());
}

void StagedFileCopy::Commit() {
  const std::wstring to = LongPathFromUtf8(destination_);
  if (MoveFileExW(WideFromUtf8(temporary_).c_str(), to.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    throw Error("无法写入文件 '" + destination_ + "'：" + Reason());
  }
  temporary_.clear();
  const DWORD attributes = GetFileAttributesW(to.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    SetFileAttributesW(to.c_str(), attributes & ~FILE_ATTRIBUTE_HIDDEN);
  }
}

}  // namespace everysheet
