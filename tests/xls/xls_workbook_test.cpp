#include "xls/xls_workbook.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "util/error.h"

namespace everysheet::xls {
namespace {

using xlsx::MemorySink;
using xlsx::MemorySource;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

std::filesystem::path Corpus(const std::string& name) {
  return std::filesystem::path(EVERYSHEET_CORPUS_DIR) / name;
}

// Every value of the first rows and columns of every worksheet.
std::vector<std::vector<CellValue>> Grid(XlsWorkbook& book) {
  std::vector<std::vector<CellValue>> grid;
  for (int32_t s = 0; s < book.WorksheetCount(); ++s) {
    grid.emplace_back();
    for (uint16_t r = 0; r < 40; ++r) {
      for (uint16_t c = 0; c < 12; ++c) grid.back().push_back(book.ReadCell(s, {r, c}));
    }
  }
  return grid;
}

TEST(XlsCorpus, CountUpIntoC7AndPrependIntoA1KeepEverythingElse) {
  const std::vector<std::string> files = {"calamine-any_sheets.xls",
                                          "calamine-merged_range.xls",
                                          "poi-1904DateWindowing.xls",
                                          "poi-19599-2.xls",
                                          "poi-53446.xls",
                                          "poi-SampleSS.xls",
                                          "poi-SimpleWithComments.xls",
                                          "poi-TwoSheetsOneHidden.xls",
                                          "poi-WithHyperlink.xls",
                                          "poi-WithThreeCharts.xls",
                                          "poi-chinese-provinces.xls",
                                          "poi-testArraysAndTables.xls"};
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    if (!std::filesystem::exists(Corpus(name))) GTEST_SKIP() << "no corpus";
    const std::string bytes = ReadFile(Corpus(name));
    MemorySource source(bytes);
    XlsWorkbook book(source, name);
    const auto before = Grid(book);
    for (int32_t s = 0; s < book.WorksheetCount(); ++s) {
      const std::string text = "第" + std::to_string(s + 1) + "周";
      try {
        book.WriteCell(s, {6, 2}, text);
      } catch (const Error& e) {
        ADD_FAILURE() << e.what();
      }
      book.WriteCell(s, {0, 0}, "x" + std::string(before[s][0].text));
    }
    MemorySink sink;
    book.Save(sink);
    MemorySource saved(sink.bytes());
    book.CheckSaved(saved);
    XlsWorkbook again(saved, name);
    ASSERT_EQ(again.WorksheetCount(), book.WorksheetCount());
    auto after = Grid(again);
    for (int32_t s = 0; s < again.WorksheetCount(); ++s) {
      EXPECT_EQ(after[s][6 * 12 + 2], CellValue::Text("第" + std::to_string(s + 1) + "周"));
      EXPECT_EQ(after[s][0], CellValue::Text("x" + before[s][0].text));
      after[s][6 * 12 + 2] = before[s][6 * 12 + 2];
      after[s][0] = before[s][0];
    }
    EXPECT_TRUE(after == before);
  }
}

}  // namespace
}  // namespace everysheet::xls
