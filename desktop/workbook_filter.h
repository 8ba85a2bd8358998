// The kinds of file a window's file chooser offers: the workbooks the engines edit, and every
// file.
#pragma once

#include <string>
#include <vector>

namespace everysheet {

struct FileFilter {
  std::string description;            // what the chooser shows, e.g. "工作簿 *.xls;*.xlsx;…"
  std::vector<std::string> patterns;  // "*.xls", …
};

// The workbook filter first, then "所有文件". Where file names are case sensitive
// (|case_sensitive_names|) the workbook filter also holds the upper-case spellings, since names
// from Windows often come in capitals; the description shows the lower-case ones alone.
std::vector<FileFilter> WorkbookFileFilters(bool case_sensitive_names);

}  // namespace everysheet
