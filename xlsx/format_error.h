// The failure of a package that does not hold what a workbook must: the detail names the part
// and what is wrong with it. The engine turns it into the user's message, with the workbook's
// name in front ("工作簿 '…' 已损坏：detail").
#pragma once

#include <string>

#include "util/error.h"

namespace everysheet::xlsx {

class FormatError : public Error {
 public:
  explicit FormatError(const std::string& detail) : Error(detail) {}
};

}  // namespace everysheet::xlsx
