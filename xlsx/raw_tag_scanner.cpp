#include "xlsx/raw_tag_scanner.h"

#include <algorithm>
#include <cstring>

#include "xlsx/byte_finder.h"

namespace everysheet::xlsx {
namespace {

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ':' || c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool RawTagScanner::Scan(std::string_view piece, uint64_t offset) {
  if (found_) return true;
  if (carry_.empty()) return ScanBuffer(piece, offset, false);
  std::string joined = std::move(carry_);
  carry_.clear();
  const uint64_t joined_offset = carry_offset_;
  if (piece.size() <= 2 * kLookahead) {
    joined.append(piece);
    return ScanBuffer(joined, joined_offset, false);
  }
  // What was held back is joined to the start of the piece only, not to all of it: whatever
  // starts there is settled with that much to look at, and the rest of the piece is scanned
  // where it lies, from where this scan held back (always inside the piece).
  const std::string_view tail = piece.substr(2 * kLookahead);
  joined.append(piece.substr(0, 2 * kLookahead));
  if (ScanBuffer(joined, joined_offset, false)) {
    rest_.append(tail);
    return true;
  }
  const uint64_t resume = carry_.empty() ? offset + 2 * kLookahead : carry_offset_;
  carry_.clear();
  return ScanBuffer(piece.substr(static_cast<size_t>(resume - offset)), resume, false);
}

bool RawTagScanner::Finish() {
  if (found_) return true;
  std::string last = std::move(carry_);
  carry_.clear();
  return !last.empty() && ScanBuffer(last, carry_offset_, true);
}

namespace {

// "<!" or "<?": a comment, a CDATA section or a processing instruction, in which a name is no
// tag.
bool HasSpecialMarkup(std::string_view buffer) {
  for (const char mark : {'!', '?'}) {
    for (size_t at = buffer.find(mark, 1); at != std::string_view::npos;
         at = buffer.find(mark, at + 1)) {
      if (buffer[at - 1] == '<') return true;
    }
  }
  return false;
}

}  // namespace

size_t RawTagScanner::TagStart(std::string_view buffer, size_t at, bool end_tag) {
  if (at == 0) return std::string_view::npos;
  size_t p = at - 1;
  if (buffer[p] == ':') {
    // The prefix: name characters back to the '<' (or "</").
    while (p > 0 && IsNameChar(buffer[p - 1]) && buffer[p - 1] != ':') --p;
    if (p == at - 1 || p == 0) return std::string_view::npos;
    --p;
  }
  if (end_tag) {
    if (buffer[p] != '/' || p == 0 || buffer[p - 1] != '<') return std::string_view::npos;
    return p - 1;
  }
  return buffer[p] == '<' ? p : std::string_view::npos;
}

void RawTagScanner::NoteOrdered(std::string_view buffer, size_t name_end) {
  // The "r" attribute, in the tag as far as the buffer holds it; rows name it first.
  std::optional<int64_t> number;
  for (size_t q = name_end; q + 1 < buffer.size() && buffer[q] != '>';) {
    if (!IsBlank(buffer[q]) || buffer[q + 1] != 'r') {
      ++q;
      continue;
    }
    size_t v = q + 2;
    while (v < buffer.size() && IsBlank(buffer[v])) ++v;
    if (v >= buffer.size() || buffer[v] != '=') {
      q += 2;
      continue;
    }
    ++v;
    while (v < buffer.size() && IsBlank(buffer[v])) ++v;
    if (v < buffer.size() && (buffer[v] == '"' || buffer[v] == '\'')) {
      int64_t value = 0;
      size_t d = v + 1;
      for (; d < buffer.size() && buffer[d] >= '0' && buffer[d] <= '9' && value < (1LL << 40); ++d)
        value = value * 10 + (buffer[d] - '0');
      if (d > v + 1 && d < buffer.size() && buffer[d] == buffer[v]) number = value;
    }
    break;
  }
  const int64_t row = number.value_or(last_ordered_ + 1);
  if (row <= last_ordered_ && !disorder_) disorder_.emplace(row, last_ordered_);
  last_ordered_ = row;
}

namespace {

// A name looked up by one of its bytes, the one least likely to be in a worksheet's rows.
struct LookedUp {
  std::string_view name;
  size_t rare = 0;  // that byte's index in the name
};

LookedUp ByRareByte(std::string_view name) {
  // The bytes common in the rows of a worksheet, the commonest first: the markup of rows and
  // cells, cell references and numbers, then the other letters of the attributes rows and cells
  // often carry. A byte not listed is taken to be rarer than any listed.
  constexpr std::string_view kCommon =
      "<>\"/=cvr 0123456789.s:tanpABCDEFGHIJKLMNOPQRSTUVWXYZoeiludhxym";
  LookedUp looked_up{name};
  size_t rarity = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    const size_t rank = kCommon.find(name[i]);
    const size_t byte_rarity = rank == std::string_view::npos ? kCommon.size() : rank;
    if (i == 0 || byte_rarity > rarity) {
      looked_up.rare = i;
      rarity = byte_rarity;
    }
  }
  return looked_up;
}

// Whether a start tag's name ends just before |q|.
bool EndsStartTagName(std::string_view buffer, size_t q) {
  return q < buffer.size() && (IsBlank(buffer[q]) || buffer[q] == '>' || buffer[q] == '/');
}

}  // namespace

bool RawTagScanner::QuickScan(std::string_view buffer, uint64_t offset, bool last) {
  // Tags that start before |limit| are settled here; the rest is held for the next piece, with
  // room for any tag's name.
  const size_t limit = last ? buffer.size() : buffer.size() - std::min(buffer.size(), kLookahead);
  // One pass for the three names, stopping at the rare byte of each: in a worksheet's rows
  // "h" is rare, "s" (the first of "sheetData") is in every other cell.
  const LookedUp end = ByRareByte(end_local_);
  const LookedUp counted = ByRareByte(counted_local_);
  const LookedUp ordered = ByRareByte(ordered_local_);
  char rare_bytes[3] = {end.name[end.rare]};
  size_t rare_count = 1;
  for (const LookedUp* name : {&counted, &ordered}) {
    if (!name->name.empty()) rare_bytes[rare_count++] = name->name[name->rare];
  }
  // Where |name| starts if the byte at |hit| is its rare byte in it; npos if it is not there.
  auto name_at = [buffer](const LookedUp& name, size_t hit) {
    if (name.name.empty() || buffer[hit] != name.name[name.rare] || hit < name.rare) {
      return std::string_view::npos;
    }
    // Byte by byte: the names are short, and most hits of the rows' name are its end tags.
    const size_t at = hit - name.rare;
    if (name.name.size() > buffer.size() - at) return std::string_view::npos;
    for (size_t i = 0; i < name.name.size(); ++i) {
      if (buffer[at + i] != name.name[i]) return std::string_view::npos;
    }
    return at;
  };
  // A tag before the end tag has all of its name before the end tag's, so that once the hits
  // reach the end tag's rare byte, every tag before it has been seen, in order.
  ByteFinder finder(std::string_view(rare_bytes, rare_count), buffer);
  for (size_t hit = finder.Next(); hit != std::string_view::npos; hit = finder.Next()) {
    if (const size_t at = name_at(end, hit); at != std::string_view::npos) {
      const size_t start = TagStart(buffer, at, true);
      size_t q = at + end.name.size();
      while (q < buffer.size() && IsBlank(buffer[q])) ++q;
      if (start < limit && q < buffer.size() && buffer[q] == '>') {
        end_tag_ = offset + start;
        rest_ = std::string(buffer.substr(q + 1));
        found_ = true;
        return true;
      }
    }
    if (const size_t at = name_at(counted, hit); at != std::string_view::npos) {
      const size_t start = TagStart(buffer, at, false);
      if (start < limit && EndsStartTagName(buffer, at + counted.name.size())) {
        ++counted_;
        if (report_counted_) report_counted_(offset + start);
      }
    }
    if (const size_t at = name_at(ordered, hit); at != std::string_view::npos) {
      const size_t q = at + ordered.name.size();
      if (TagStart(buffer, at, false) < limit && EndsStartTagName(buffer, q))
        NoteOrdered(buffer, q);
    }
  }
  if (!last) {
    carry_ = std::string(buffer.substr(limit));
    carry_offset_ = offset + limit;
  }
  return false;
}

bool RawTagScanner::ScanBuffer(std::string_view buffer, uint64_t offset, bool last) {
  if (state_ == State::kMarkup && !HasSpecialMarkup(buffer)) {
    return QuickScan(buffer, offset, last);
  }
  auto hold_from = [&](size_t at) {
    carry_ = std::string(buffer.substr(at));
    carry_offset_ = offset + at;
    return false;
  };
  size_t i = 0;
  while (i < buffer.size()) {
    if (state_ != State::kMarkup) {
      const std::string_view end = state_ == State::kComment ? "-->"
                                   : state_ == State::kCdata ? "]]>"
                                                             : "?>";
      const size_t found = buffer.find(end, i);
      if (found == std::string_view::npos) {
        return last ? false
                    : hold_from(buffer.size() - std::min(buffer.size() - i, end.size() - 1));
      }
      i = found + end.size();
      state_ = State::kMarkup;
      continue;
    }
    const void* lt = std::memchr(buffer.data() + i, '<', buffer.size() - i);
    if (lt == nullptr) return false;
    const size_t p = static_cast<size_t>(static_cast<const char*>(lt) - buffer.data());
    const std::string_view at = buffer.substr(p);
    if (at.size() < kLookahead && !last) return hold_from(p);
    if (at.size() < 2) return false;
    if (at[1] == '!') {
      if (at.starts_with("<!--")) {
        state_ = State::kComment;
        i = p + 4;
        continue;
      }
      if (at.starts_with("<![CDATA[")) {
        state_ = State::kCdata;
        i = p + 9;
        continue;
      }
    } else if (at[1] == '?') {
      state_ = State::kPi;
      i = p + 2;
      continue;
    }
    const bool end_tag = at[1] == '/';
    size_t q = end_tag ? 2 : 1;
    size_t local = q;
    while (q < at.size() && IsNameChar(at[q])) {
      if (at[q] == ':') local = q + 1;
      ++q;
    }
    const std::string_view name = at.substr(local, q - local);
    if (end_tag && name == end_local_) {
      while (q < at.size() && IsBlank(at[q])) ++q;
      if (q < at.size() && at[q] == '>') {
        end_tag_ = offset + p;
        rest_ = std::string(at.substr(q + 1));
        found_ = true;
        return true;
      }
    } else if (!end_tag && name == counted_local_ && q < at.size() &&
               (IsBlank(at[q]) || at[q] == '>' || at[q] == '/')) {
      ++counted_;
      if (report_counted_) report_counted_(offset + p);
    } else if (!end_tag && !ordered_local_.empty() && name == ordered_local_ && q < at.size() &&
               (IsBlank(at[q]) || at[q] == '>' || at[q] == '/')) {
      NoteOrdered(at, q);
    }
    i = p + 1;
  }
  return false;
}

}  // namespace everysheet::xlsx
