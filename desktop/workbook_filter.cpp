/*
 * Builds the workbook filter from one list of lower-case extensions, so its description and
 * patterns stay in step.
 */
#include "desktop/workbook_filter.h"

#include <array>

namespace everysheet {

std::vector<FileFilter> WorkbookFileFilters(bool case_sensitive_names) {
  static const std::array<std::string, 6> kExtensions = {"xls",  "xlsx", "xlsm",
                                                         "xltx", "xltm", "ods"};
  FileFilter workbooks{"工作簿 ", {}};
  for (const std::string& extension : kExtensions) {
    if (!workbooks.patterns.empty()) workbooks.description += ';';
    workbooks.description += "*." + extension;
    workbooks.patterns.push_back("*." + extension);
  }
  if (case_sensitive_names) {
    for (const std::string& extension : kExtensions) {
      std::string upper = extension;
      // Shifts a letter by the ASCII distance between the cases, 'x' to 'X'; this holds only while
      // the list contains nothing but a to z.
      for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
      workbooks.patterns.push_back("*." + upper);
    }
  }
  return {workbooks, FileFilter{"所有文件", {"*"}}};
}

}  // namespace everysheet
