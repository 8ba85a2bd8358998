#include "tests/xls/test_workbook.h"

#include <algorithm>
#include <cstring>

namespace everysheet::xls::testing {
namespace {

constexpr uint32_t kSector = 512;
constexpr uint32_t kEnd = 0xFFFFFFFE;
constexpr uint32_t kFree = 0xFFFFFFFF;

void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string U16(uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string U32(uint32_t v) { return U16(v & 0xFFFF) + U16(v >> 16); }
std::string Rec(uint16_t type, const std::string& data) {
  return U16(type) + U16(static_cast<uint32_t>(data.size())) + data;
}

std::string LabelSst(uint16_t row, uint16_t column, uint32_t index, uint16_t xf) {
  return Rec(0x00FD, U16(row) + U16(column) + U16(xf) + U32(index));
}

std::string Number(uint16_t row, uint16_t column, double value, uint16_t xf) {
  std::string bits(8, '\0');
  std::memcpy(bits.data(), &value, 8);
  return Rec(0x0203, U16(row) + U16(column) + U16(xf) + bits);
}

std::string Row(uint16_t row, uint16_t first_column, uint16_t end_column) {
  return Rec(0x0208, U16(row) + U16(first_column) + U16(end_column) + U16(0xFF) + U16(0) + U16(0) +
                         U16(0x0100) + U16(15));
}

std::string BuildCompoundFile(const std::vector<std::pair<std::u16string, std::string>>& streams) {
  // Small streams first into the small-stream container, 64 bytes a piece.
  std::string mini;
  std::vector<uint32_t> mini_fat;
  std::vector<uint32_t> starts(streams.size(), kEnd);
  for (size_t i = 0; i < streams.size(); ++i) {
    const std::string& content = streams[i].second;
    if (content.size() >= 4096 || content.empty()) continue;
    const uint32_t first = static_cast<uint32_t>(mini_fat.size());
    starts[i] = first;
    const size_t pieces = (content.size() + 63) / 64;
    for (size_t k = 0; k < pieces; ++k) {
      mini_fat.push_back(k + 1 < pieces ? first + static_cast<uint32_t>(k) + 1 : kEnd);
    }
    std::string padded = content;
    padded.resize(pieces * 64, '\0');
    mini += padded;
  }
  // The sectors: directory, mini FAT, mini stream, each regular stream, then the FAT.
  std::vector<std::string> sectors;
  std::vector<uint32_t> fat;
  auto add_chain = [&](const std::string& bytes) -> uint32_t {
    if (bytes.empty()) return kEnd;
    const uint32_t first = static_cast<uint32_t>(sectors.size());
    const size_t n = (bytes.size() + kSector - 1) / kSector;
    for (size_t k = 0; k < n; ++k) {
      std::string s = bytes.substr(k * kSector, kSector);
      s.resize(kSector, '\0');
      sectors.push_back(s);
      fat.push_back(k + 1 < n ? first + static_cast<uint32_t>(k) + 1 : kEnd);
    }
    return first;
  };
  std::string directory((streams.size() + 1) * 128, '\0');
  directory.resize((directory.size() + kSector - 1) / kSector * kSector, '\0');
  const uint32_t directory_start = add_chain(directory);
  std::string mini_fat_bytes;
  for (const uint32_t v : mini_fat) mini_fat_bytes += U32(v);
  if (!mini_fat_bytes.empty()) {
    mini_fat_bytes.resize((mini_fat_bytes.size() + kSector - 1) / kSector * kSector, '\xFF');
  }
  const uint32_t mini_fat_start = add_chain(mini_fat_bytes);
  const uint32_t mini_start = add_chain(mini);
  for (size_t i = 0; i < streams.size(); ++i) {
    if (streams[i].second.size() >= 4096) starts[i] = add_chain(streams[i].second);
  }
  // The FAT covers itself.
  uint32_t fat_sectors = 1;
  while ((sectors.size() + fat_sectors) > fat_sectors * (kSector / 4)) ++fat_sectors;
  const uint32_t fat_start = static_cast<uint32_t>(sectors.size());
  for (uint32_t k = 0; k < fat_sectors; ++k) fat.push_back(0xFFFFFFFD);
  fat.resize(fat_sectors * (kSector / 4), kFree);
  for (uint32_t k = 0; k < fat_sectors; ++k) {
    std::string s;
    for (uint32_t i = 0; i < kSector / 4; ++i) s += U32(fat[k * (kSector / 4) + i]);
    sectors.push_back(s);
  }
  // Directory entries: the root, then each stream as the right sibling of the one before.
  auto entry = [&](size_t index, const std::u16string& name, uint8_t type, uint32_t right,
                   uint32_t child, uint32_t start, uint32_t size) {
    std::string e(128, '\0');
    for (size_t k = 0; k < name.size(); ++k) {
      e[2 * k] = static_cast<char>(name[k] & 0xFF);
      e[2 * k + 1] = static_cast<char>(name[k] >> 8);
    }
    e[64] = static_cast<char>((name.size() + 1) * 2);
    e[66] = static_cast<char>(type);
    e[67] = 1;
    Put32(e, 68, kFree);
    Put32(e, 72, right);
    Put32(e, 76, child);
    Put32(e, 116, start);
    Put32(e, 120, size);
    directory.replace(index * 128, 128, e);
  };
  entry(0, u"Root Entry", 5, kFree, streams.empty() ? kFree : 1, mini_start,
        static_cast<uint32_t>(mini.size()));
  for (size_t i = 0; i < streams.size(); ++i) {
    entry(i + 1, streams[i].first, 2, i + 1 < streams.size() ? static_cast<uint32_t>(i + 2) : kFree,
          kFree, starts[i], static_cast<uint32_t>(streams[i].second.size()));
  }
  for (size_t k = 0; k < directory.size() / kSector; ++k) {
    sectors[directory_start + k] = directory.substr(k * kSector, kSector);
  }
  std::string header(512, '\0');
  header.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  header.replace(24, 2, U16(0x3E));
  header.replace(26, 2, U16(3));
  header.replace(28, 2, U16(0xFFFE));
  header.replace(30, 2, U16(9));
  header.replace(32, 2, U16(6));
  Put32(header, 44, fat_sectors);
  Put32(header, 48, directory_start);
  Put32(header, 56, 4096);
  Put32(header, 60, mini_fat_start);
  Put32(header, 64, static_cast<uint32_t>(mini_fat_bytes.size() / kSector));
  Put32(header, 68, kEnd);
  for (uint32_t k = 0; k < 109; ++k)
    Put32(header, 76 + 4 * k, k < fat_sectors ? fat_start + k : kFree);
  std::string file = header;
  for (const std::string& s : sectors) file += s;
  return file;
}

namespace {

bool IsCell(uint16_t type) {
  switch (type) {
    case 0x0006:
    case 0x00BD:
    case 0x00BE:
    case 0x00D6:
    case 0x00FD:
    case 0x0201:
    case 0x0203:
    case 0x0204:
    case 0x0205:
    case 0x027E:
      return true;
    default:
      return false;
  }
}

uint16_t Get16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                               (static_cast<unsigned char>(s[at + 1]) << 8));
}

// The DIMENSIONS record for the cell records in |cells|: the rows and columns they use.
std::string Dimensions(const std::string& cells) {
  uint32_t first_row = UINT32_MAX, end_row = 0;
  uint16_t first_column = UINT16_MAX, end_column = 0;
  for (size_t at = 0; at + 4 <= cells.size(); at += 4 + Get16(cells, at + 2)) {
    const uint16_t length = Get16(cells, at + 2);
    if (!IsCell(Get16(cells, at)) || length < 6 || at + 4 + length > cells.size()) continue;
    const uint16_t row = Get16(cells, at + 4), column = Get16(cells, at + 6);
    const bool run = Get16(cells, at) == 0x00BD || Get16(cells, at) == 0x00BE;
    const uint16_t last = run ? Get16(cells, at + 4 + length - 2) : column;
    first_row = std::min<uint32_t>(first_row, row);
    end_row = std::max<uint32_t>(end_row, row + 1u);
    first_column = std::min(first_column, column);
    end_column = std::max<uint16_t>(end_column, static_cast<uint16_t>(last + 1));
  }
  if (end_row == 0) first_row = 0, first_column = 0;
  return Rec(0x0200, U32(first_row) + U32(end_row) + U16(first_column) + U16(end_column) + U16(0));
}

}  // namespace

std::string BuildWorkbookStream(const std::vector<std::string>& sst,
                                const std::vector<std::pair<std::string, std::string>>& sheets) {
  std::string strings =
      U32(static_cast<uint32_t>(sst.size())) + U32(static_cast<uint32_t>(sst.size()));
  for (const std::string& s : sst) strings += U16(static_cast<uint32_t>(s.size())) + '\0' + s;
  return BuildWorkbookStreamWithSst(Rec(0x00FC, strings), sheets);
}

std::string BuildWorkbookStreamWithSst(
    const std::string& sst_record, const std::vector<std::pair<std::string, std::string>>& sheets) {
  const std::string bof_globals = Rec(0x0809, U16(0x0600) + U16(0x0005) + std::string(12, '\0'));
  std::string xfs;
  for (int i = 0; i < 16; ++i) {
    xfs += Rec(0x00E0, U16(0) + U16(0) + U16(i < 15 ? 0xFFF5 : 0x0001) + std::string(14, '\0'));
  }
  std::string globals_tail = sst_record + Rec(0x000A, "");
  // BOUNDSHEET8 records need the positions of the sheets: lay the globals out first.
  size_t globals_size = bof_globals.size() + xfs.size() + globals_tail.size();
  for (const auto& [name, cells] : sheets) globals_size += 4 + 8 + name.size();
  std::string boundsheets;
  std::string bodies;
  for (const auto& [name, cells] : sheets) {
    const uint32_t at = static_cast<uint32_t>(globals_size + bodies.size());
    boundsheets +=
        Rec(0x0085, U32(at) + '\0' + '\0' + static_cast<char>(name.size()) + '\0' + name);
    bodies += Rec(0x0809, U16(0x0600) + U16(0x0010) + std::string(12, '\0'));
    bodies += Dimensions(cells);
    bodies += cells;
    bodies += Rec(0x000A, "");
  }
  return bof_globals + xfs + boundsheets + globals_tail + bodies;
}

}  // namespace everysheet::xls::testing
