#include "xlsx/raw_tag_scanner.h"

#include <cstring>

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
  joined.append(piece);
  return ScanBuffer(joined, carry_offset_, false);
}

bool RawTagScanner::Finish() {
  if (found_) return true;
  std::string last = std::move(carry_);
  carry_.clear();
  return !last.empty() && ScanBuffer(last, carry_offset_, true);
}

bool RawTagScanner::ScanBuffer(std::string_view buffer, uint64_t offset, bool last) {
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
    }
    i = p + 1;
  }
  return false;
}

}  // namespace everysheet::xlsx
