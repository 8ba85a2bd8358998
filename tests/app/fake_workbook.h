// An in-memory workbook behind a fake spreadsheet application, for driving the window's run
// without a real engine.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "spreadsheet/application.h"

namespace everysheet::testing {

class FakeWorkbook {
 public:
  using Sheet = std::map<std::pair<int32_t, int32_t>, CellValue>;

  // The workbook file as it is on disk: one map of cells per worksheet.
  std::vector<Sheet> file;
  std::string expected_path;
  // Called after worksheet |k| has been activated, i.e. right after the run has let the window
  // process its input for that worksheet; work queued here is handled before worksheet k + 1.
  std::function<void(int32_t k)> on_activate;
  // When set, OpenWorkbook fails with this message.
  std::optional<std::string> open_failure;
  // How long opening and saving take; an opening that takes time says it starts LibreOffice.
  std::chrono::milliseconds open_time{0};
  std::chrono::milliseconds save_time{0};

  int applications_created = 0;
  int saves = 0;
  int quits = 0;

  ApplicationFactory Factory();
  // The text of a cell in the file, or "" when it holds no text.
  std::string FileText(int32_t sheet, int32_t row, int32_t column) const;
};

}  // namespace everysheet::testing
