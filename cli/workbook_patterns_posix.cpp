#include "cli/workbook_patterns.h"

namespace everysheet::cli {

std::vector<std::string> ExpandWorkbookPatterns(const std::vector<std::string>& arguments) {
  return arguments;
}

}  // namespace everysheet::cli
