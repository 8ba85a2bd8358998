// Text that BIFF8 carries on from one record into the CONTINUE records after it: the strings of
// the shared string table and a formula's text result (STRING). Where the characters go on in
// the next record, that record starts with a flags byte of its own, which says whether they go
// on compressed (one byte each) or as UTF-16.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace everysheet::xls {

// A place in the data of a run of records: the first record's data, then each CONTINUE's.
class ContinuedText {
 public:
  // |records| must outlive the cursor.
  ContinuedText(const std::vector<std::string_view>& records, uint32_t record, uint32_t at)
      : records_(records), record_(record), at_(at) {}

  uint32_t record() const { return record_; }
  uint32_t at() const { return at_; }
  // Whether no byte is left in any of the records.
  bool AtEnd();

  // The string at the cursor, moving past it: a 16-bit count of characters, a flags byte and
  // the characters; with |runs_and_phonetic| (the shared string table's form), the counts of
  // rich-text runs and of phonetic data the flags announce, and those bytes after the
  // characters, which are passed over. Appends the characters to |text| unless it is null.
  // False when the records end inside the string.
  bool ReadString(bool runs_and_phonetic, std::u16string* text);

 private:
  bool Bytes(size_t n, std::string* out);
  bool Chars(size_t count, bool wide, std::u16string* out);
  void SkipEmpty();

  const std::vector<std::string_view>& records_;
  uint32_t record_;
  uint32_t at_;
};

}  // namespace everysheet::xls
