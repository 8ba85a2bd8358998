// The workbook's shared string table: the SST record and the CONTINUE records after it. Strings
// are read where they lie (a string's characters may go on in the next record, after a new
// flags byte); new strings go at the end, and the old ones keep their bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xls/biff_record.h"

namespace everysheet::xls {

class SharedStringTable {
 public:
  SharedStringTable() = default;
  // |records|: the SST record, then the CONTINUE records that follow it. Finds where each string
  // starts, as far as the records hold strings. Throws FormatError for an SST record too short
  // for its counts.
  explicit SharedStringTable(std::vector<Record> records);

  bool present() const { return !segments_.empty(); }
  uint32_t total() const { return total_; }
  // Whether new strings can go at the end: the records hold whole strings, none cut off.
  bool appendable() const { return appendable_; }
  // The strings the records hold, which are what counts: the header's count may claim more or
  // fewer. A table built anew counts them right.
  uint32_t size() const { return static_cast<uint32_t>(starts_.size()); }
  // Whether string |index| is plain text: no rich-text runs, no phonetic data.
  bool IsPlain(uint32_t index) const;
  // String |index| as UTF-8, rich-text runs and phonetic data left out. Throws FormatError when
  // the table has no such string.
  std::string Text(uint32_t index) const;

  struct Built {
    std::string records;  // SST and CONTINUE records, headers included
    std::string extsst;   // the EXTSST record for them
  };
  // The table with |added| (UTF-8) after the old strings and |total| as its count of references,
  // placed at stream offset |at|; the EXTSST indexes every |per_bucket|-th string.
  Built Build(const std::vector<std::string>& added, uint32_t total, uint32_t at,
              uint16_t per_bucket) const;

 private:
  struct Position {
    uint32_t segment = 0;
    uint32_t at = 0;  // in the segment's data
    bool plain = false;
  };
  std::vector<std::string_view> segments_;  // the records' data
  std::vector<Position> starts_;
  uint32_t total_ = 0;
  bool appendable_ = true;
};

}  // namespace everysheet::xls
