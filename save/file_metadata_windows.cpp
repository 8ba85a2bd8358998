#include "save/file_metadata_windows.h"

#include <aclapi.h>

#include <cstddef>
#include <vector>

namespace everysheet {
namespace {

// The attributes a program may set; the others (compression, encryption, sparse...) are the
// file system's, and naming one would fail the whole call.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                      FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

void CopyBasicInformation(HANDLE from, HANDLE to) {
  FILE_BASIC_INFO old{};
  if (GetFileInformationByHandleEx(from, FileBasicInfo, &old, sizeof old) == 0) {
    old.FileAttributes = FILE_ATTRIBUTE_NORMAL;  // at least not hidden, as the new file was made
  }
  FILE_BASIC_INFO kept{};  // times left at zero stay as they are
  kept.FileAttributes = old.FileAttributes & kSettableAttributes;
  if (kept.FileAttributes == 0) kept.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  kept.CreationTime = old.CreationTime;
  if (SetFileInformationByHandle(to, FileBasicInfo, &kept, sizeof kept) == 0) {
    kept.CreationTime.QuadPart = 0;
    SetFileInformationByHandle(to, FileBasicInfo, &kept, sizeof kept);
  }
}

// The access list, when the file has one of its own: protected from its folder's, or with
// entries given to it rather than inherited.
void CopyOwnPermissions(HANDLE from, HANDLE to) {
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(from, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  const bool protected_list = (control & SE_DACL_PROTECTED) != 0;
  bool own_entries = false;
  for (DWORD i = 0; list != nullptr && i < list->AceCount; ++i) {
    void* entry = nullptr;
    if (GetAce(list, i, &entry) != 0 &&
        (static_cast<ACE_HEADER*>(entry)->AceFlags & INHERITED_ACE) == 0) {
      own_entries = true;
    }
  }
  if (list != nullptr && (protected_list || own_entries)) {
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION | (protected_list ? PROTECTED_DACL_SECURITY_INFORMATION
                                                    : UNPROTECTED_DACL_SECURITY_INFORMATION);
    SetSecurityInfo(to, SE_FILE_OBJECT, what, nullptr, nullptr, list, nullptr);
  }
  LocalFree(descriptor);
}

void CopyStream(const std::wstring& from, const std::wstring& to) {
  const HANDLE in = CreateFileW(from.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in == INVALID_HANDLE_VALUE) return;
  const HANDLE out = CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out != INVALID_HANDLE_VALUE) {
    std::vector<char> buffer(64 * 1024);
    DWORD got = 0;
    DWORD put = 0;
    while (ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) != 0 &&
           got > 0 && WriteFile(out, buffer.data(), got, &put, nullptr) != 0 && put == got) {
    }
    CloseHandle(out);
  }
  CloseHandle(in);
}

void CopyNamedStreams(HANDLE from, const std::wstring& from_path, const std::wstring& to_path) {
  std::vector<unsigned char> buffer(64 * 1024);
  if (GetFileInformationByHandleEx(from, FileStreamInfo, buffer.data(),
                                   static_cast<DWORD>(buffer.size())) == 0) {
    return;  // no streams here, or too many names to be ordinary
  }
  for (size_t at = 0; at + sizeof(FILE_STREAM_INFO) <= buffer.size();) {
    const auto* stream = reinterpret_cast<const FILE_STREAM_INFO*>(buffer.data() + at);
    if (at + offsetof(FILE_STREAM_INFO, StreamName) + stream->StreamNameLength > buffer.size()) {
      break;
    }
    const std::wstring name(stream->StreamName, stream->StreamNameLength / sizeof(wchar_t));
    if (name != L"::$DATA") CopyStream(from_path + name, to_path + name);
    if (stream->NextEntryOffset == 0) break;
    at += stream->NextEntryOffset;
  }
}

}  // namespace

void CopyFileMetadata(HANDLE from, const std::wstring& from_path, HANDLE to,
                      const std::wstring& to_path) {
  CopyNamedStreams(from, from_path, to_path);
  CopyOwnPermissions(from, to);
  CopyBasicInformation(from, to);  // last: writing the streams changes the times
}

}  // namespace everysheet
