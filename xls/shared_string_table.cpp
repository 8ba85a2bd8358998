#include "xls/shared_string_table.h"

#include <algorithm>

#include "xls/format_error.h"
#include "xls/little_endian.h"
#include "xls/unicode_text.h"

namespace everysheet::xls {
namespace {

// Walks the records' data as one run of bytes, except that characters continued in the next
// record come after a flags byte of their own.
class Cursor {
 public:
  Cursor(const std::vector<std::string_view>& segments, uint32_t segment, uint32_t at)
      : segments_(segments), segment_(segment), at_(at) {}

  uint32_t segment() const { return segment_; }
  uint32_t at() const { return at_; }
  bool AtEnd() {
    Normalize();
    return segment_ >= segments_.size();
  }

  bool Bytes(size_t n, std::string* out) {
    while (n > 0) {
      Normalize();
      if (segment_ >= segments_.size()) return false;
      const size_t take = std::min<size_t>(n, segments_[segment_].size() - at_);
      if (out) out->append(segments_[segment_].substr(at_, take));
      at_ += static_cast<uint32_t>(take);
      n -= take;
    }
    return true;
  }

  bool Chars(size_t count, bool wide, std::u16string* out) {
    while (count > 0) {
      if (segment_ >= segments_.size()) return false;
      if (at_ >= segments_[segment_].size()) {
        ++segment_;
        at_ = 0;
        if (segment_ >= segments_.size() || segments_[segment_].empty()) return false;
        wide = (segments_[segment_][0] & 1) != 0;
        at_ = 1;
        continue;
      }
      const std::string_view s = segments_[segment_];
      const size_t width = wide ? 2 : 1;
      const size_t take = std::min(count, (s.size() - at_) / width);
      if (take == 0) return false;  // half a character before the record's end
      if (out) {
        for (size_t i = 0; i < take; ++i) {
          out->push_back(wide ? static_cast<char16_t>(Get16(s.data() + at_ + 2 * i))
                              : static_cast<char16_t>(static_cast<unsigned char>(s[at_ + i])));
        }
      }
      at_ += static_cast<uint32_t>(take * width);
      count -= take;
    }
    return true;
  }

 private:
  void Normalize() {
    while (segment_ < segments_.size() && at_ >= segments_[segment_].size()) {
      ++segment_;
      at_ = 0;
    }
  }

  const std::vector<std::string_view>& segments_;
  uint32_t segment_;
  uint32_t at_;
};

// Reads one string at the cursor; false when the records end inside it.
bool ReadString(Cursor& cursor, std::u16string* text) {
  std::string head;
  if (!cursor.Bytes(3, &head)) return false;
  const uint16_t count = Get16(head.data());
  const uint8_t flags = static_cast<uint8_t>(head[2]);
  uint32_t runs = 0;
  uint32_t ext = 0;
  std::string more;
  if (flags & 0x08) {
    if (!cursor.Bytes(2, &more)) return false;
    runs = Get16(more.data());
  }
  if (flags & 0x04) {
    more.clear();
    if (!cursor.Bytes(4, &more)) return false;
    ext = Get32(more.data());
  }
  if (!cursor.Chars(count, (flags & 0x01) != 0, text)) return false;
  return cursor.Bytes(static_cast<size_t>(runs) * 4, nullptr) && cursor.Bytes(ext, nullptr);
}

}  // namespace

SharedStringTable::SharedStringTable(std::vector<Record> records) {
  if (records.empty()) return;
  if (records[0].data.size() < 8) throw FormatError("共享字符串表（SST）记录过短");
  total_ = Get32(records[0].data.data());
  const uint32_t unique = Get32(records[0].data.data() + 4);
  std::vector<std::string_view> views;
  for (const Record& r : records) {
    segments_.push_back({r.data});
    views.push_back(r.data);
  }
  Cursor cursor(views, 0, 8);
  while (starts_.size() < unique && !cursor.AtEnd()) {
    const Position start{cursor.segment(), cursor.at()};
    if (!ReadString(cursor, nullptr)) {
      appendable_ = false;
      break;
    }
    starts_.push_back(start);
  }
  appendable_ = appendable_ && starts_.size() == unique && cursor.AtEnd();
}

std::string SharedStringTable::Text(uint32_t index) const {
  if (index >= starts_.size()) {
    throw FormatError("共享字符串表中没有第 " + std::to_string(index) + " 项");
  }
  std::vector<std::string_view> views;
  for (const Segment& s : segments_) views.push_back(s.data);
  Cursor cursor(views, starts_[index].segment, starts_[index].at);
  std::u16string text;
  ReadString(cursor, &text);
  return Utf8FromUtf16(text);
}

SharedStringTable::Built SharedStringTable::Build(const std::vector<std::string>& added,
                                                  uint32_t total, uint32_t at,
                                                  uint16_t per_bucket) const {
  std::vector<std::string> datas;
  for (const Segment& s : segments_) datas.emplace_back(s.data);
  if (datas.empty()) datas.emplace_back(8, '\0');
  std::vector<Position> starts = starts_;
  const uint32_t unique = static_cast<uint32_t>(starts.size() + added.size());
  Put32(datas[0].data(), total);
  Put32(datas[0].data() + 4, unique);
  for (const std::string& text : added) {
    const std::u16string units = Utf16FromUtf8(text);
    const bool wide = std::any_of(units.begin(), units.end(), [](char16_t c) { return c > 0xFF; });
    const size_t width = wide ? 2 : 1;
    if (datas.back().size() + 3 + (units.empty() ? 0 : width) > kMaxRecordData) {
      datas.emplace_back();
    }
    starts.push_back(
        {static_cast<uint32_t>(datas.size() - 1), static_cast<uint32_t>(datas.back().size())});
    Append16(datas.back(), static_cast<uint32_t>(units.size()));
    datas.back().push_back(wide ? '\x01' : '\x00');
    for (size_t i = 0; i < units.size();) {
      if (datas.back().size() + width > kMaxRecordData) {
        datas.emplace_back(1, wide ? '\x01' : '\x00');
      }
      const size_t room = (kMaxRecordData - datas.back().size()) / width;
      const size_t take = std::min(room, units.size() - i);
      for (size_t k = 0; k < take; ++k) {
        if (wide) {
          Append16(datas.back(), units[i + k]);
        } else {
          datas.back().push_back(static_cast<char>(units[i + k]));
        }
      }
      i += take;
    }
  }

  Built built;
  std::vector<uint32_t> record_at;
  for (size_t i = 0; i < datas.size(); ++i) {
    record_at.push_back(at + static_cast<uint32_t>(built.records.size()));
    Append16(built.records, i == 0 ? record::kSst : record::kContinue);
    Append16(built.records, static_cast<uint32_t>(datas[i].size()));
    built.records += datas[i];
  }
  std::string ext;
  Append16(ext, per_bucket);
  for (size_t k = 0; per_bucket > 0 && k < starts.size(); k += per_bucket) {
    const Position& p = starts[k];
    Append32(ext, record_at[p.segment] + 4 + p.at);
    Append16(ext, 4 + p.at);
    Append16(ext, 0);
  }
  Append16(built.extsst, record::kExtSst);
  Append16(built.extsst, static_cast<uint32_t>(ext.size()));
  built.extsst += ext;
  return built;
}

}  // namespace everysheet::xls
