// The built-in spreadsheet application for Office Open XML workbooks (.xlsx, .xlsm, .xltx,
// .xltm): it edits the package in place of a running office program, changing only the cells
// written and copying every other part of the package byte for byte.
#pragma once

#include <memory>

#include "spreadsheet/application.h"

namespace everysheet {

std::unique_ptr<Application> CreateXlsxApplication();

}  // namespace everysheet
