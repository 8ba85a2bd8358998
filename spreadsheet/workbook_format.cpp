#include "spreadsheet/workbook_format.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

namespace everysheet {
namespace {

constexpr std::string_view kZipMagic("PK\x03\x04", 4);
constexpr std::string_view kEmptyZipMagic("PK\x05\x06", 4);
constexpr std::string_view kOle2Magic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
// An OpenDocument package starts with its stored "mimetype" entry (local header, 30 bytes).
constexpr size_t kMimetypeNameOffset = 30;
constexpr std::string_view kOpenDocumentMime = "application/vnd.oasis.opendocument.";
// The stream an encrypted Office Open XML package keeps its key data in, as OLE2 names it.
constexpr std::string_view kEncryptionInfo("E\0n\0c\0r\0y\0p\0t\0i\0o\0n\0I\0n\0f\0o\0", 28);
// Directory entries of small containers lie near the start; bound the search anyway.
constexpr uint64_t kOle2SearchLimit = 64u << 20;

bool HoldsEncryptionInfo(const ReadAtFunction& read_at) {
  std::vector<char> chunk(1 << 20);
  std::string window;
  for (uint64_t at = 0; at < kOle2SearchLimit;) {
    const size_t got = read_at(at, chunk.data(), chunk.size());
    if (got == 0) break;
    window.append(chunk.data(), got);
    if (window.find(kEncryptionInfo) != std::string::npos) return true;
    window.erase(0, window.size() - std::min(window.size(), kEncryptionInfo.size()));
    at += got;
  }
  return false;
}

}  // namespace

WorkbookFormat SniffWorkbookFormat(const ReadAtFunction& read_at) {
  std::string head(128, '\0');
  head.resize(read_at(0, head.data(), head.size()));
  if (head.empty()) return WorkbookFormat::kUnreadable;

  const std::string_view h(head);
  if (h.starts_with(kZipMagic)) {
    if (h.size() > kMimetypeNameOffset + 8 && h.substr(kMimetypeNameOffset, 8) == "mimetype" &&
        h.substr(kMimetypeNameOffset + 8).starts_with(kOpenDocumentMime)) {
      return WorkbookFormat::kOpenDocument;
    }
    return WorkbookFormat::kZipPackage;
  }
  if (h.starts_with(kEmptyZipMagic)) return WorkbookFormat::kZipPackage;
  if (!h.starts_with(kOle2Magic)) return WorkbookFormat::kOther;
  return HoldsEncryptionInfo(read_at) ? WorkbookFormat::kEncryptedOoxml : WorkbookFormat::kOle2;
}

WorkbookFormat SniffWorkbookFormat(const std::string& path) {
  // Opening a pipe would wait for a writer, and a device may never end: only a regular file's
  // content is looked at.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return WorkbookFormat::kUnreadable;
  std::ifstream in(path, std::ios::binary);
  if (!in) return WorkbookFormat::kUnreadable;
  return SniffWorkbookFormat([&in](uint64_t offset, char* buf, size_t n) -> size_t {
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(buf, static_cast<std::streamsize>(n));
    return static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0));
  });
}

}  // namespace everysheet
