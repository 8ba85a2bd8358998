#include "tests/app/fake_workbook.h"

#include <thread>

#include "spreadsheet/engine_activity.h"
#include "util/error.h"

namespace everysheet::testing {
namespace {

class FakeApplication : public Application {
 public:
  explicit FakeApplication(FakeWorkbook& workbook) : workbook_(workbook) {}

  void SetVisible(bool) override {}
  void SetDisplayAlerts(bool) override {}
  void OpenWorkbook(const std::string& path) override {
    if (workbook_.open_time.count() > 0) {
      ReportEngineActivity(EngineActivity::kStartingLibreOffice);
      std::this_thread::sleep_for(workbook_.open_time);
    }
    if (workbook_.open_failure) throw Error(*workbook_.open_failure);
    if (path != workbook_.expected_path) throw Error("找不到文件 " + path);
    sheets_ = workbook_.file;
    open_ = true;
  }
  int32_t WorksheetCount() override { return static_cast<int32_t>(sheets_.size()); }
  void ActivateWorksheet(int32_t index) override {
    if (index < 1 || index > WorksheetCount()) throw Error("no such worksheet");
    active_ = index;
    if (workbook_.on_activate) workbook_.on_activate(index);
  }
  std::string ActiveWorksheetName() override { return "Sheet" + std::to_string(active_); }
  CellValue ReadCell(int32_t row, int32_t column) override {
    const auto& sheet = sheets_.at(active_ - 1);
    const auto cell = sheet.find({row, column});
    return cell == sheet.end() ? CellValue::Empty() : cell->second;
  }
  void WriteCell(int32_t row, int32_t column, const std::string& text) override {
    sheets_.at(active_ - 1)[{row, column}] = CellValue::Text(text);
  }
  void SaveActiveWorkbook() override {
    if (!open_) throw Error("no workbook");
    std::this_thread::sleep_for(workbook_.save_time);
    workbook_.file = sheets_;
    ++workbook_.saves;
  }
  void Quit() override { ++workbook_.quits; }

 private:
  FakeWorkbook& workbook_;
  std::vector<FakeWorkbook::Sheet> sheets_;
  int32_t active_ = 0;
  bool open_ = false;
};

}  // namespace

ApplicationFactory FakeWorkbook::Factory() {
  return [this]() -> std::unique_ptr<Application> {
    ++applications_created;
    return std::make_unique<FakeApplication>(*this);
  };
}

std::string FakeWorkbook::FileText(int32_t sheet, int32_t row, int32_t column) const {
  const Sheet& cells = file.at(sheet - 1);
  const auto cell = cells.find({row, column});
  return cell == cells.end() || cell->second.kind != CellValue::Kind::kText ? std::string()
                                                                            : cell->second.text;
}

}  // namespace everysheet::testing
