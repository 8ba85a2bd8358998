#include <windows.h>

#include "util/file_status.h"
#include "util/wide_text.h"

namespace everysheet {
namespace {

namespace fs = std::filesystem;

std::error_code SystemError(DWORD code) { return {static_cast<int>(code), std::system_category()}; }

bool Missing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
         code == ERROR_INVALID_NAME || code == ERROR_BAD_NETPATH;
}

// |name| opened for nothing but its attributes, sharing everything, so that a link is followed
// to what it names and a folder is opened too.
HANDLE OpenForAttributes(const std::wstring& name) {
  return CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

fs::file_status FileStatus(const std::string& path, std::error_code& error) {
  error.clear();
  const std::wstring name = LongPathFromUtf8(path);
  const HANDLE handle = OpenForAttributes(name);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (Missing(code)) return fs::file_status(fs::file_type::not_found);
    // Held unshared by another program: what it is, from its name.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data) == 0) {
      error = SystemError(code);
      return fs::file_status(fs::file_type::none);
    }
    return fs::file_status((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                               ? fs::file_type::directory
                               : fs::file_type::regular);
  }
  fs::file_type type = fs::file_type::unknown;
  if (GetFileType(handle) == FILE_TYPE_DISK) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) != 0) {
      type = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? fs::file_type::directory
                                                                     : fs::file_type::regular;
    }
  }
  CloseHandle(handle);
  return fs::file_status(type);
}

bool NameExists(const std::string& path) {
  return GetFileAttributesW(LongPathFromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string RealPath(const std::string& path, std::error_code& error) {
  error.clear();
  const std::wstring name = LongPathFromUtf8(path);
  const HANDLE handle = OpenForAttributes(name);
  if (handle == INVALID_HANDLE_VALUE) {
    error = SystemError(GetLastError());
    return {};
  }
  std::wstring real(32768, L'\0');
  const DWORD length =
      GetFinalPathNameByHandleW(handle, real.data(), static_cast<DWORD>(real.size()), 0);
  CloseHandle(handle);
  if (length > 0 && length < real.size()) {
    real.resize(length);
  } else {
    // Without the final name (wine gives none over MAX_PATH), the full one: links unresolved.
    real = name;
  }
  // The \\?\ form, as the user writes paths.
  if (real.starts_with(L"\\\\?\\UNC\\")) {
    real = L"\\\\" + real.substr(8);
  } else if (real.starts_with(L"\\\\?\\")) {
    real = real.substr(4);
  }
  if (!real.starts_with(L"\\\\") && (real.size() < 2 || real[1] != L':')) {
    // A short name, relative: made full.
    std::wstring full(32768, L'\0');
    full.resize(
        GetFullPathNameW(real.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr));
    real = full;
  }
  return Utf8FromWide(real);
}

uint64_t FileSize(const std::string& path, std::error_code& error) {
  error.clear();
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(LongPathFromUtf8(path).c_str(), GetFileExInfoStandard, &data) == 0) {
    error = SystemError(GetLastError());
    return 0;
  }
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

fs::path OpenablePath(const std::string& path) { return fs::path(LongPathFromUtf8(path)); }

}  // namespace everysheet
