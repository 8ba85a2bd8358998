// The built-in spreadsheet application for legacy Excel workbooks (.xls, BIFF8): it edits the
// Workbook stream's records in place of a running office program, changing only the records
// the written cells concern and keeping every other stream of the file byte for byte.
#pragma once

#include <memory>
#include <string>

#include "spreadsheet/application.h"

namespace everysheet {

std::unique_ptr<Application> CreateXlsApplication();

// What an OLE2 compound file holds, as far as the choice of engine needs to know.
enum class LegacyContent {
  kBiff8,    // its Workbook stream starts as a BIFF8 workbook does (encrypted ones included)
  kOther,    // a sound container with something else in it (an Excel 95 workbook, say)
  kDamaged,  // a container this engine cannot read, which it says what is wrong with
};

// Looks at the file at |path| in bounded work; never throws (a file that cannot be read is
// kDamaged: opening it gives the engine's message).
LegacyContent InspectLegacyWorkbook(const std::string& path);

}  // namespace everysheet
