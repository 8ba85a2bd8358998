#include "xls/biff_record.h"

#include "xls/format_error.h"
#include "xls/little_endian.h"

namespace everysheet::xls {

bool RecordReader::Next(Record& record) {
  if (at_ + 4 > stream_.size() || at_ + 4 < at_) return false;
  const uint16_t length = Get16(stream_.data() + at_ + 2);
  if (at_ + 4 + length > stream_.size()) {
    throw FormatError("Workbook 流在位置 " + std::to_string(at_) + " 的记录超出了流的末尾");
  }
  record.type = Get16(stream_.data() + at_);
  record.offset = at_;
  record.data = stream_.substr(at_ + 4, length);
  at_ += 4 + length;
  return true;
}

bool IsCellRecord(uint16_t type) {
  switch (type) {
    case record::kFormula:
    case record::kMulRk:
    case record::kMulBlank:
    case record::kRString:
    case record::kLabelSst:
    case record::kBlank:
    case record::kNumber:
    case record::kLabel:
    case record::kBoolErr:
    case record::kRk:
      return true;
    default:
      return false;
  }
}

}  // namespace everysheet::xls
