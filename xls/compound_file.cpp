#include "xls/compound_file.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "xls/format_error.h"
#include "xls/little_endian.h"

namespace everysheet::xls {
namespace {

constexpr std::string_view kMagic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
constexpr uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr uint32_t kDifatSector = 0xFFFFFFFC;
constexpr uint32_t kFatSector = 0xFFFFFFFD;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeSector = 0xFFFFFFFF;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr size_t kHeaderDifat = 109;
constexpr size_t kEntrySize = 128;

char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

std::string Damaged(const std::string& what) { return "复合文档结构损坏（" + what + "）"; }

}  // namespace

CompoundFile::CompoundFile(xlsx::ByteSource& source) : source_(source) {
  const uint64_t size = source_.Size();
  header_.resize(512);
  if (size < 512 || source_.ReadAt(0, header_.data(), 512) != 512 ||
      std::string_view(header_).substr(0, 8) != kMagic) {
    throw FormatError(Damaged("文件头不完整"));
  }
  const char* h = header_.data();
  const uint16_t sector_shift = Get16(h + 30);
  const uint16_t mini_shift = Get16(h + 32);
  if (Get16(h + 28) != 0xFFFE || (sector_shift != 9 && sector_shift != 12) || mini_shift != 6) {
    throw FormatError(Damaged("文件头无效"));
  }
  sector_size_ = 1u << sector_shift;
  mini_sector_size_ = 1u << mini_shift;
  mini_cutoff_ = Get32(h + 56);
  if (mini_cutoff_ != 4096) throw FormatError(Damaged("小流界限无效"));
  if (size <= sector_size_) throw FormatError(Damaged("文件过短"));
  const uint64_t sectors = (size - sector_size_ + sector_size_ - 1) / sector_size_;
  if (sectors >= kMaxRegularSector) throw FormatError(Damaged("文件过大"));
  file_sectors_ = static_cast<uint32_t>(sectors);

  // Where the FAT lies: the header's 109 slots, then the DIFAT chain.
  const uint32_t fat_count = Get32(h + 44);
  if (fat_count == 0 || fat_count > file_sectors_) throw FormatError(Damaged("FAT 扇区数无效"));
  for (size_t i = 0; i < kHeaderDifat && fat_sectors_.size() < fat_count; ++i) {
    fat_sectors_.push_back(Get32(h + 76 + 4 * i));
  }
  uint32_t difat = Get32(h + 68);
  const uint32_t difat_count = Get32(h + 72);
  const uint32_t per_difat = sector_size_ / 4 - 1;
  std::vector<bool> seen(file_sectors_, false);
  while (fat_sectors_.size() < fat_count) {
    if (difat >= file_sectors_ || seen[difat] || difat_sectors_.size() >= difat_count) {
      throw FormatError(Damaged("DIFAT 链无效"));
    }
    seen[difat] = true;
    difat_sectors_.push_back(difat);
    const std::string s = ReadSector(difat);
    for (uint32_t i = 0; i < per_difat && fat_sectors_.size() < fat_count; ++i) {
      fat_sectors_.push_back(Get32(s.data() + 4 * i));
    }
    difat = Get32(s.data() + 4 * per_difat);
  }
  // Keep the DIFAT sectors that the header counts even when the FAT needs fewer.
  while (difat_sectors_.size() < difat_count && difat < file_sectors_ && !seen[difat]) {
    seen[difat] = true;
    difat_sectors_.push_back(difat);
    difat = Get32(ReadSector(difat).data() + 4 * per_difat);
  }
  fat_.reserve(static_cast<size_t>(fat_count) * (sector_size_ / 4));
  for (const uint32_t sector : fat_sectors_) {
    if (sector >= file_sectors_) throw FormatError(Damaged("FAT 扇区超出文件"));
    const std::string s = ReadSector(sector);
    for (uint32_t i = 0; i < sector_size_ / 4; ++i) fat_.push_back(Get32(s.data() + 4 * i));
  }

  directory_sectors_ = Chain(Get32(h + 48), fat_, UINT64_MAX);
  if (directory_sectors_.empty()) throw FormatError(Damaged("没有目录"));
  std::string directory;
  for (const uint32_t sector : directory_sectors_) directory += ReadSector(sector);
  const size_t count = directory.size() / kEntrySize;
  entries_.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const char* e = directory.data() + i * kEntrySize;
    Entry entry;
    const uint16_t name_bytes = std::min<uint16_t>(Get16(e + 64), 64);
    for (uint16_t k = 0; k + 1 < name_bytes; k += 2) {
      const char16_t c = Get16(e + k);
      if (c == 0) break;
      entry.name.push_back(c);
    }
    entry.type = static_cast<uint8_t>(e[66]);
    entry.start = Get32(e + 116);
    entry.size = sector_size_ == 512 ? Get32(e + 120) : Get64(e + 120);
    entry.index = static_cast<uint32_t>(i);
    entries_.push_back(std::move(entry));
  }
  if (entries_[0].type != 5) throw FormatError(Damaged("没有根目录项"));

  // The root storage's children: its red-black tree, walked with a bound.
  std::vector<uint32_t> stack{Get32(directory.data() + 76)};
  std::vector<bool> visited(count, false);
  while (!stack.empty()) {
    const uint32_t i = stack.back();
    stack.pop_back();
    if (i == kNoStream) continue;
    if (i >= count || visited[i] || i == 0) throw FormatError(Damaged("目录树无效"));
    visited[i] = true;
    root_children_.push_back(i);
    const char* e = directory.data() + static_cast<size_t>(i) * kEntrySize;
    stack.push_back(Get32(e + 72));
    stack.push_back(Get32(e + 68));
  }
  std::sort(root_children_.begin(), root_children_.end());

  const uint32_t mini_fat_start = Get32(h + 60);
  if (mini_fat_start != kEndOfChain && mini_fat_start != kFreeSector) {
    mini_fat_sectors_ = Chain(mini_fat_start, fat_, UINT64_MAX);
    for (const uint32_t sector : mini_fat_sectors_) {
      const std::string s = ReadSector(sector);
      for (uint32_t i = 0; i < sector_size_ / 4; ++i) mini_fat_.push_back(Get32(s.data() + 4 * i));
    }
  }
  if (entries_[0].start != kEndOfChain && entries_[0].size > 0) {
    mini_stream_sectors_ = Chain(entries_[0].start, fat_, UINT64_MAX);
    if (static_cast<uint64_t>(mini_stream_sectors_.size()) * sector_size_ < entries_[0].size) {
      throw FormatError(Damaged("小流容器过短"));
    }
  }
}

std::vector<uint32_t> CompoundFile::Chain(uint32_t start, const std::vector<uint32_t>& table,
                                          uint64_t limit) const {
  std::vector<uint32_t> chain;
  std::vector<bool> seen(table.size(), false);
  const bool regular = &table == &fat_;
  for (uint32_t s = start; s != kEndOfChain && chain.size() < limit;) {
    if (s > kMaxRegularSector || s >= table.size() || seen[s] || (regular && s >= file_sectors_)) {
      throw FormatError(Damaged("扇区链无效"));
    }
    seen[s] = true;
    chain.push_back(s);
    s = table[s];
  }
  return chain;
}

std::string CompoundFile::ReadSector(uint32_t sector) const {
  std::string s(sector_size_, '\0');
  const size_t got = source_.ReadAt(SectorOffset(sector), s.data(), s.size());
  // Only the file's last sector may be short; what it lacks reads as zeros.
  if (got < s.size() && sector + 1 < file_sectors_) throw FormatError(Damaged("文件被截断"));
  return s;
}

const CompoundFile::Entry* CompoundFile::FindRootStream(std::u16string_view name) const {
  for (const uint32_t i : root_children_) {
    if (entries_[i].type == 2 && SameName(entries_[i].name, name)) return &entries_[i];
  }
  return nullptr;
}

std::vector<std::u16string> CompoundFile::RootChildNames() const {
  std::vector<std::u16string> names;
  for (const uint32_t i : root_children_) names.push_back(entries_[i].name);
  return names;
}

std::string CompoundFile::Read(const Entry& whole, uint64_t limit) const {
  Entry stream = whole;
  const bool small = stream.size < mini_cutoff_;
  stream.size = std::min(stream.size, limit);
  std::string content;
  if (small) {
    const uint64_t needed = (stream.size + mini_sector_size_ - 1) / mini_sector_size_;
    const std::vector<uint32_t> chain = Chain(stream.start, mini_fat_, needed);
    if (chain.size() < needed) throw FormatError(Damaged("流的扇区不足"));
    std::map<uint32_t, std::string> cache;
    for (const uint32_t mini : chain) {
      const uint64_t at = static_cast<uint64_t>(mini) * mini_sector_size_;
      const uint64_t index = at / sector_size_;
      if (index >= mini_stream_sectors_.size()) throw FormatError(Damaged("小流扇区超出容器"));
      const uint32_t sector = mini_stream_sectors_[static_cast<size_t>(index)];
      auto it = cache.find(sector);
      if (it == cache.end()) it = cache.emplace(sector, ReadSector(sector)).first;
      content.append(it->second, static_cast<size_t>(at % sector_size_), mini_sector_size_);
    }
  } else {
    const uint64_t needed = (stream.size + sector_size_ - 1) / sector_size_;
    if (needed > file_sectors_) throw FormatError(Damaged("流的长度超出文件"));
    const std::vector<uint32_t> chain = Chain(stream.start, fat_, needed);
    if (chain.size() < needed) throw FormatError(Damaged("流的扇区不足"));
    content.reserve(static_cast<size_t>(needed) * sector_size_);
    for (const uint32_t sector : chain) content += ReadSector(sector);
  }
  content.resize(static_cast<size_t>(stream.size));
  return content;
}

void CompoundFile::Write(const Entry& stream, std::string_view content,
                         xlsx::ByteSink& sink) const {
  // Shorter content is padded with zeros up to the cutoff.
  const uint64_t data_size = std::max<uint64_t>(content.size(), mini_cutoff_);
  const uint32_t per_sector = sector_size_ / 4;
  const uint32_t per_difat = per_sector - 1;

  std::vector<uint32_t> fat = fat_;
  std::vector<uint32_t> mini_fat = mini_fat_;
  std::vector<uint32_t> fat_sectors = fat_sectors_;
  std::vector<uint32_t> difat_sectors = difat_sectors_;
  std::string header = header_;
  std::map<uint32_t, std::string> written;  // sector → its new content
  uint32_t next_sector = file_sectors_;

  auto sector_content = [&](uint32_t sector) -> std::string& {
    auto it = written.find(sector);
    if (it == written.end()) {
      it = written.emplace(sector, sector < file_sectors_ ? ReadSector(sector) : std::string())
               .first;
      it->second.resize(sector_size_, '\0');
    }
    return it->second;
  };
  // Marks for the table's own sectors, set again once the FAT covers them.
  auto remark = [&]() {
    for (const uint32_t s : fat_sectors) fat[s] = kFatSector;
    for (const uint32_t s : difat_sectors) fat[s] = kDifatSector;
  };
  // A new sector at the end of the file, with the FAT (and the DIFAT) grown to cover it.
  auto append_sector = [&]() {
    const uint32_t sector = next_sector++;
    while (fat.size() < next_sector) {
      const uint32_t fat_sector = next_sector++;
      fat_sectors.push_back(fat_sector);
      fat.resize(fat.size() + per_sector, kFreeSector);
      written[fat_sector] = std::string(sector_size_, '\0');
      const size_t beyond =
          fat_sectors.size() > kHeaderDifat ? fat_sectors.size() - kHeaderDifat : 0;
      if (beyond > difat_sectors.size() * per_difat) {
        const uint32_t difat_sector = next_sector++;
        if (difat_sectors.empty()) {
          Put32(header.data() + 68, difat_sector);
        } else {
          Put32(sector_content(difat_sectors.back()).data() + 4 * per_difat, difat_sector);
        }
        difat_sectors.push_back(difat_sector);
        std::string& d = written[difat_sector];
        d.assign(sector_size_, '\xFF');
        Put32(d.data() + 4 * per_difat, kEndOfChain);
      }
    }
    remark();
    fat[sector] = kEndOfChain;
    return sector;
  };

  // The sectors the stream had, its new ones, and those it gives back.
  std::vector<uint32_t> old_chain;
  if (stream.size >= mini_cutoff_) {
    old_chain = Chain(stream.start, fat_, UINT64_MAX);
  } else if (stream.size > 0) {
    for (const uint32_t mini : Chain(stream.start, mini_fat_, UINT64_MAX)) {
      mini_fat[mini] = kFreeSector;
      const uint64_t at = static_cast<uint64_t>(mini) * mini_sector_size_;
      if (at / sector_size_ >= mini_stream_sectors_.size()) {
        throw FormatError(Damaged("小流扇区超出容器"));
      }
      std::string& s = sector_content(mini_stream_sectors_[static_cast<size_t>(at / sector_size_)]);
      std::fill_n(s.begin() + static_cast<std::ptrdiff_t>(at % sector_size_), mini_sector_size_,
                  '\0');
    }
  }
  const size_t needed = static_cast<size_t>((data_size + sector_size_ - 1) / sector_size_);
  std::vector<uint32_t> chain(
      old_chain.begin(),
      old_chain.begin() + static_cast<std::ptrdiff_t>(std::min(needed, old_chain.size())));
  for (size_t i = chain.size(); i < old_chain.size(); ++i) {
    fat[old_chain[i]] = kFreeSector;
    written[old_chain[i]] = std::string(sector_size_, '\0');
  }
  for (uint32_t s = 0; chain.size() < needed && s < file_sectors_ && s < fat.size(); ++s) {
    if (fat[s] == kFreeSector &&
        std::find(old_chain.begin(), old_chain.end(), s) == old_chain.end()) {
      fat[s] = kEndOfChain;
      chain.push_back(s);
    }
  }
  while (chain.size() < needed) chain.push_back(append_sector());
  std::map<uint32_t, size_t> stream_sectors;  // sector → its place in the stream
  for (size_t i = 0; i < chain.size(); ++i) {
    fat[chain[i]] = i + 1 < chain.size() ? chain[i + 1] : kEndOfChain;
    written.erase(chain[i]);
    stream_sectors[chain[i]] = i;
  }

  // The tables: FAT and mini FAT sectors whose entries changed, the DIFAT, the header.
  for (size_t k = 0; k < fat_sectors.size(); ++k) {
    std::string s(sector_size_, '\0');
    for (uint32_t i = 0; i < per_sector; ++i) Put32(s.data() + 4 * i, fat[k * per_sector + i]);
    if (k >= fat_sectors_.size() ||
        !std::equal(fat.begin() + k * per_sector, fat.begin() + (k + 1) * per_sector,
                    fat_.begin() + k * per_sector)) {
      written[fat_sectors[k]] = std::move(s);
    }
  }
  for (size_t k = 0; k < mini_fat_sectors_.size(); ++k) {
    if (!std::equal(mini_fat.begin() + k * per_sector, mini_fat.begin() + (k + 1) * per_sector,
                    mini_fat_.begin() + k * per_sector)) {
      std::string& s = sector_content(mini_fat_sectors_[k]);
      for (uint32_t i = 0; i < per_sector; ++i) {
        Put32(s.data() + 4 * i, mini_fat[k * per_sector + i]);
      }
    }
  }
  for (size_t k = fat_sectors_.size(); k < fat_sectors.size(); ++k) {
    if (k < kHeaderDifat) {
      Put32(header.data() + 76 + 4 * k, fat_sectors[k]);
    } else {
      const size_t slot = k - kHeaderDifat;
      Put32(sector_content(difat_sectors[slot / per_difat]).data() + 4 * (slot % per_difat),
            fat_sectors[k]);
    }
  }
  Put32(header.data() + 44, static_cast<uint32_t>(fat_sectors.size()));
  Put32(header.data() + 72, static_cast<uint32_t>(difat_sectors.size()));

  // The stream's directory entry: where it starts and how long it is.
  const uint64_t entry_at = static_cast<uint64_t>(stream.index) * kEntrySize;
  std::string& directory = sector_content(directory_sectors_[entry_at / sector_size_]);
  char* e = directory.data() + entry_at % sector_size_;
  Put32(e + 116, chain.empty() ? kEndOfChain : chain.front());
  Put32(e + 120, static_cast<uint32_t>(data_size));
  Put32(e + 124, 0);

  // The file: its header sector, then every sector, old or new, in order.
  std::string head(sector_size_, '\0');
  source_.ReadAt(0, head.data(), head.size());
  head.replace(0, header.size(), header);
  sink.WriteAt(0, head.data(), head.size());
  const bool grown = next_sector > file_sectors_;
  const uint64_t old_size = source_.Size();
  // Sectors go out in runs of about a megabyte; untouched runs are read in one go.
  std::string run;
  uint64_t run_at = SectorOffset(0);
  auto flush = [&]() {
    if (!run.empty()) sink.WriteAt(run_at, run.data(), run.size());
    run_at += run.size();
    run.clear();
  };
  for (uint32_t sector = 0; sector < next_sector; ++sector) {
    const uint64_t at = SectorOffset(sector);
    const size_t before = run.size();
    if (const auto it = stream_sectors.find(sector); it != stream_sectors.end()) {
      const size_t from = it->second * sector_size_;
      if (from < content.size()) run.append(content.substr(from, sector_size_));
      run.resize(before + sector_size_, '\0');
    } else if (const auto w = written.find(sector); w != written.end()) {
      run += w->second;
    } else {
      run.resize(before + sector_size_, '\0');
      run.resize(before + source_.ReadAt(at, run.data() + before, sector_size_));
      if (grown) run.resize(before + sector_size_, '\0');
    }
    if (!grown && at + (run.size() - before) > old_size) {
      run.resize(before + static_cast<size_t>(old_size - at));
    }
    if (run.size() >= (1u << 20)) flush();
  }
  flush();
}

}  // namespace everysheet::xls
