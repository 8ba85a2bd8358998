#include "xls/xls_workbook.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/xls/test_workbook.h"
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

TEST(XlsCorpus, RefusalsNameTheWorkbookAndTheCell) {
  struct Case {
    const char* file;
    CellSpot cell;  // written on the first worksheet; {0xFFFF, 0} only opens
    const char* message;
  };
  const Case cases[] = {
      {"poi-password.xls",
       {0xFFFF, 0},
       "工作簿 'poi-password.xls' 已加密，请先在 Excel 中去掉密码"},
      {"poi-testEXCEL_95.xls",
       {0xFFFF, 0},
       "'poi-testEXCEL_95.xls' 是 Excel 5.0/95 或更早的工作簿，内置引擎只能编辑 Excel 97–2003 "
       "格式（.xls）；请先在 Excel 中另存为 Excel 97–2003 工作簿"},
      {"poi-testArraysAndTables.xls",
       {4, 1},
       "工作表 'Sheet1' 的单元格 B5 属于数组公式 B4:B9，不能单独更改数组的某一部分"},
      {"poi-testArraysAndTables.xls",
       {27, 3},
       "工作表 'Sheet1' 的单元格 D28 属于模拟运算表 C27:E28，不能单独更改模拟运算表的某一部分"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    if (!std::filesystem::exists(Corpus(c.file))) GTEST_SKIP() << "no corpus";
    const std::string bytes = ReadFile(Corpus(c.file));
    EXPECT_EQ(ErrorOf([&] {
                MemorySource source(bytes);
                XlsWorkbook book(source, c.file);
                if (c.cell.row != 0xFFFF) book.WriteCell(0, c.cell, "x");
              }),
              c.message);
  }
}

std::string Container(const std::string& stream) {
  return testing::BuildCompoundFile({{u"Workbook", stream}});
}

TEST(XlsWorkbook, LongTextsGoOverContinueRecordsAndReadBack) {
  using testing::LabelSst;
  const std::string file = Container(
      testing::BuildWorkbookStream({"a", "b"}, {{"one", LabelSst(0, 0, 0) + LabelSst(0, 1, 1)}}));
  MemorySource source(file);
  XlsWorkbook book(source, "long.xls");
  std::string wide;
  for (int i = 0; i < 9000; ++i) wide += "汉";  // 18000 bytes as UTF-16
  const std::string narrow(20000, 'q');         // 20000 bytes, one a character
  book.WriteCell(0, {0, 1}, wide);
  book.WriteCell(0, {2, 2}, narrow);
  book.WriteCell(0, {3, 3}, "é");  // compressed: Latin-1 fits in a byte
  MemorySink sink;
  book.Save(sink);
  MemorySource saved(sink.bytes());
  book.CheckSaved(saved);
  XlsWorkbook again(saved, "long.xls");
  EXPECT_EQ(again.ReadCell(0, {0, 0}), CellValue::Text("a"));
  EXPECT_EQ(again.ReadCell(0, {0, 1}), CellValue::Text(wide));
  EXPECT_EQ(again.ReadCell(0, {2, 2}), CellValue::Text(narrow));
  EXPECT_EQ(again.ReadCell(0, {3, 3}), CellValue::Text("é"));
}

TEST(XlsWorkbook, RecordsThatLieAreRefusedAsDamage) {
  using testing::LabelSst;
  using testing::Rec;
  using testing::U16;
  using testing::U32;
  const std::string ok = testing::BuildWorkbookStream({"a"}, {{"one", LabelSst(0, 0, 0)}});
  struct Case {
    const char* what;
    std::string stream;
    CellSpot read;
    const char* message;
  };
  std::string truncated = ok.substr(0, ok.size() - 6);
  std::string huge_sst = ok;
  const size_t sst = huge_sst.find(std::string("\xFC\x00", 2));
  huge_sst.replace(sst + 8, 4, U32(0x7FFFFFFF));  // a count far beyond the data
  const Case cases[] = {
      {"a stream cut inside a record",
       truncated,
       {0, 0},
       "工作簿 'bad.xls' 已损坏：Workbook 流在位置 "},
      {"a string index past the table",
       testing::BuildWorkbookStream({"a"}, {{"one", LabelSst(0, 0, 5)}}),
       {0, 0},
       "工作簿 'bad.xls' 已损坏：共享字符串表中没有第 5 项"},
      {"an SST that claims more strings than it holds", huge_sst + std::string(), {0, 0}, ""},
      {"a MULRK shorter than its columns",
       testing::BuildWorkbookStream(
           {}, {{"one", Rec(0x00BD, U16(0) + U16(0) + U16(15) + U32(3) + U16(9))}}),
       {0, 5},
       "工作簿 'bad.xls' 已损坏：单元格 F1 的记录过短"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = Container(c.stream);
    const std::string error = ErrorOf([&] {
      MemorySource source(file);
      XlsWorkbook book(source, "bad.xls");
      book.ReadCell(0, c.read);
    });
    if (std::string(c.message).empty()) {
      EXPECT_EQ(error, "(no error)");
    } else {
      EXPECT_TRUE(error.starts_with(c.message)) << error;
    }
  }
}

}  // namespace
}  // namespace everysheet::xls
