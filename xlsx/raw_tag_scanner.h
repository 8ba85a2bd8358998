// Looking through XML content for one end tag without parsing it: for the long stretches of a
// part that the engine only has to pass (the rows after the last written one, the entries of a
// shared string table), at the speed of a memory search. Comments, CDATA sections and
// processing instructions are stepped over; start tags of one name are counted on the way.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace everysheet::xlsx {

class RawTagScanner {
 public:
  // Looks for the end tag named |end_local| (any prefix) and counts start tags named
  // |counted_local| (any prefix, empty-element tags included).
  RawTagScanner(std::string end_local, std::string counted_local)
      : end_local_(std::move(end_local)), counted_local_(std::move(counted_local)) {}

  // Scans the next |piece|, which starts at |offset| in the content. Returns true once the end
  // tag is found (and from then on, without looking at more pieces); then end_tag() is its
  // offset and rest() what follows it in the piece.
  bool Scan(std::string_view piece, uint64_t offset);
  // At the end of the content: scans what was held back. Returns whether the tag was found.
  bool Finish();

  // Also checks that the start tags named |local| come in increasing order of their "r"
  // attribute (a tag without one counts on from the one before), after one numbered |last|:
  // the rows of a worksheet. |local| has two letters or more.
  void CheckOrder(std::string local, int64_t last) {
    ordered_local_ = std::move(local);
    last_ordered_ = last;
  }
  // Also tells |report| where each counted tag starts (its '<'), in order, as it counts it.
  void ReportCounted(std::function<void(uint64_t offset)> report) {
    report_counted_ = std::move(report);
  }

  // The first tag out of order: its number and the number of the tag before it.
  const std::optional<std::pair<int64_t, int64_t>>& disorder() const { return disorder_; }

  bool found() const { return found_; }
  uint64_t end_tag() const { return end_tag_; }
  const std::string& rest() const { return rest_; }
  int64_t counted() const { return counted_; }

 private:
  enum class State { kMarkup, kComment, kCdata, kPi };
  // Enough to see "</prefix:name >" for any reasonable prefix.
  static constexpr size_t kLookahead = 128;
  bool ScanBuffer(std::string_view buffer, uint64_t offset, bool last);
  // For markup without comments, CDATA sections and processing instructions (the rows of a
  // worksheet): the end tag and the counted tags are looked up by their names, at the speed of
  // a memory search, instead of going from tag to tag.
  bool QuickScan(std::string_view buffer, uint64_t offset, bool last);
  // Where the tag holding the name at |at| starts ('<'), when the name follows "<", "</",
  // "<prefix:" or "</prefix:"; npos otherwise. |end_tag| tells which kind it must be.
  static size_t TagStart(std::string_view buffer, size_t at, bool end_tag);
  // An ordered tag whose name ends at |name_end| in |buffer|.
  void NoteOrdered(std::string_view buffer, size_t name_end);

  std::string end_local_;
  std::string counted_local_;
  State state_ = State::kMarkup;
  std::string carry_;
  uint64_t carry_offset_ = 0;
  bool found_ = false;
  uint64_t end_tag_ = 0;
  std::string rest_;
  int64_t counted_ = 0;
  std::function<void(uint64_t)> report_counted_;
  std::string ordered_local_;
  int64_t last_ordered_ = 0;
  std::optional<std::pair<int64_t, int64_t>> disorder_;
};

}  // namespace everysheet::xlsx
