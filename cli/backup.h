// Keeping a workbook's previous content beside it before a run saves over it, as "sed -i.bak"
// and "cp --backup" do.
#pragma once

#include <string>

#include "batch/save_observer.h"

namespace everysheet::cli {

class Backup : public SaveObserver {
 public:
  explicit Backup(std::string suffix) : suffix_(std::move(suffix)) {}

  // Copies the workbook to its name with the suffix added, replacing an older backup of that
  // name whole. Throws everysheet::Error when the copy cannot be made: the run then saves
  // nothing.
  void BeforeSave(const std::string& path) override;
  void AfterSave(const std::string&) override {}
  // The backup stays: it holds what the workbook still holds.
  void SaveFailed(const std::string&) override {}

 private:
  std::string suffix_;
};

}  // namespace everysheet::cli
