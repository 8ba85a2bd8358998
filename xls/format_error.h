// The failure of a workbook file that does not hold what a BIFF8 workbook must: the detail says
// what is wrong and where. The engine turns it into the user's message, with the workbook's name
// in front ("工作簿 '…' 已损坏：detail").
#pragma once

#include <string>

#include "util/error.h"

namespace everysheet::xls {

// The engine's name for the program's one kind of damaged data.
using FormatError = DamagedData;

}  // namespace everysheet::xls
