// The built-in spreadsheet application for legacy Excel workbooks (.xls, BIFF8): it edits the
// Workbook stream's records in place of a running office program, changing only the records
// the written cells concern and keeping every other stream of the file byte for byte.
#pragma once

#include <memory>
#include <string>

#include "spreadsheet/application.h"

namespace everysheet {

std::unique_ptr<Application> CreateXlsApplication();

// Whether the file at |path| is an OLE2 compound file whose Workbook stream starts as a BIFF8
// workbook does (encrypted ones included). Reads in bounded work and never throws.
bool HoldsBiff8Workbook(const std::string& path);

}  // namespace everysheet
