#include "spreadsheet/workbook_format.h"

#include <algorithm>
#include <cstring>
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
constexpr size_t kOle2SearchLimit = 64u << 20;

}  // namespace

WorkbookFormat SniffWorkbookFormat(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return WorkbookFormat::kUnreadable;
  std::string head(128, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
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

  in.clear();
  in.seekg(0);
  std::vector<char> chunk(1 << 20);
  std::string carry;
  size_t searched = 0;
  while (in && searched < kOle2SearchLimit) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    std::string window = carry + std::string(chunk.data(), got);
    if (window.find(kEncryptionInfo) != std::string::npos) return WorkbookFormat::kEncryptedOoxml;
    carry = window.substr(window.size() - std::min(window.size(), kEncryptionInfo.size()));
    searched += got;
  }
  return WorkbookFormat::kOle2;
}

}  // namespace everysheet
