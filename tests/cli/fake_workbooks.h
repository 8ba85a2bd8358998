// In-memory workbooks and an application that edits them, for testing the command line.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "spreadsheet/application.h"
#include "spreadsheet/default_application.h"

namespace everysheet::cli::testing {

struct FakeWorksheet {
  std::string name;
  std::map<std::pair<int32_t, int32_t>, CellValue> cells;
};

// The "disk": workbook files by name, and what happened to them.
struct FakeDisk {
  std::map<std::string, std::vector<FakeWorksheet>> files;
  std::map<std::string, int> saves;
  std::vector<Engine> engines_asked_for;
  int live_applications = 0;
};

class FakeApplication : public Application {
 public:
  explicit FakeApplication(std::shared_ptr<FakeDisk> disk);
  ~FakeApplication() override;

  void SetVisible(bool) override {}
  void SetDisplayAlerts(bool) override {}
  void OpenWorkbook(const std::string& path) override;
  int32_t WorksheetCount() override { return static_cast<int32_t>(open_.size()); }
  void ActivateWorksheet(int32_t index) override;
  std::string ActiveWorksheetName() override { return Active().name; }
  CellValue ReadCell(int32_t row, int32_t column) override;
  void WriteCell(int32_t row, int32_t column, const std::string& text) override;
  void SaveActiveWorkbook() override;
  void Quit() override {}

 private:
  FakeWorksheet& Active();
  static void CheckCell(int32_t row, int32_t column);

  std::shared_ptr<FakeDisk> disk_;
  std::string path_;
  std::vector<FakeWorksheet> open_;
  int32_t active_ = 0;
};

// Factories over |disk| for every engine; each call records the engine asked for.
std::function<ApplicationFactory(Engine)> FakeFactories(std::shared_ptr<FakeDisk> disk);

}  // namespace everysheet::cli::testing
