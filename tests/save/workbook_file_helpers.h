// What the tests of WorkbookFile share on every system: a workbook in a folder and under a name
// that are not ASCII, as users' often are, and the ways an engine reads and writes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "save/workbook_file.h"

namespace everysheet::testing {

// The bytes |file| holds.
std::string Content(const WorkbookFile& file);

// Writes |bytes| the way an engine does: in pieces, at offsets, the last piece first.
std::function<void(NewWorkbookContent&)> Writes(const std::string& bytes);

// A fresh folder "工作簿" holding the workbook "周报.xlsx" with "old content".
class WorkbookFileTest : public ::testing::Test {
 protected:
  static constexpr char kName[] = "周报.xlsx";
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path root_, folder_, book_;
  std::string path_;  // book_ in UTF-8, as WorkbookFile takes it
};

}  // namespace everysheet::testing
