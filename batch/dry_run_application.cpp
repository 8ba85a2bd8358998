#include "batch/dry_run_application.h"

#include <utility>

#include "batch/value_text.h"
#include "util/error.h"

namespace everysheet {
namespace {

// The text the run would see for |value|; error values, which end a run that reads them,
// are shown by their code.
std::string DisplayText(const CellValue& value) {
  if (value.kind == CellValue::Kind::kError) return value.text;
  if (value.kind == CellValue::Kind::kNull) return {};
  return CellValueToText(value);
}

}  // namespace

DryRunApplication::DryRunApplication(std::unique_ptr<Application> engine, DryRunRecord& record,
                                     const std::optional<CellAddress>& cell)
    : engine_(std::move(engine)), record_(record), cell_(cell) {}

void DryRunApplication::ActivateWorksheet(int32_t index) {
  CompleteRow(cell_);
  engine_->ActivateWorksheet(index);
  record_.push_back({engine_->ActiveWorksheetName(), std::nullopt, std::nullopt});
}

CellValue DryRunApplication::ReadCell(int32_t row, int32_t column) {
  CellValue value = engine_->ReadCell(row, column);
  if (!record_.empty() && !record_.back().old_text) record_.back().old_text = DisplayText(value);
  return value;
}

void DryRunApplication::WriteCell(int32_t row, int32_t column, const std::string& text) {
  CompleteRow(CellAddress{row, column});
  engine_->WriteCell(row, column, text);
  if (!record_.empty()) record_.back().new_text = text;
}

void DryRunApplication::Quit() {
  try {
    CompleteRow(cell_);
  } catch (...) {
    // Quitting matters more than the record; a run that failed has its own message.
  }
  engine_->Quit();
}

void DryRunApplication::CompleteRow(std::optional<CellAddress> cell) {
  if (record_.empty() || record_.back().old_text || record_.back().new_text || !cell) return;
  try {
    record_.back().old_text = DisplayText(engine_->ReadCell(cell->row, cell->column));
  } catch (const Error&) {
    // Shown without an old text; the run itself decides whether this cell is an error.
  }
}

}  // namespace everysheet
