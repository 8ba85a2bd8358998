// The same calls give the same package and the same failures, at the same worksheets, whatever
// the number of threads that read ahead and make the save's entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/xlsx/test_package.h"
#include "util/error.h"
#include "xlsx/xlsx_workbook.h"

namespace everysheet::xlsx {
namespace {

using testing::BuildZip;
using testing::ReadPackage;
using testing::TestEntry;
using testing::WorkbookEntries;

// Rows of numbers that compress about as real sheets do, with a formula now and then.
std::string SheetData(int rows, int seed, bool formulas) {
  std::string data = "<sheetData>";
  for (int r = 1; r <= rows; ++r) {
    const std::string n = std::to_string(r);
    data += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" +
            std::to_string((r * 7919 + seed * 104729) % 100003) + "</v></c>";
    if (formulas && r % 500 == 0) data += "<c r=\"B" + n + "\"><f>A" + n + "*2</f></c>";
    data += "</row>";
  }
  return data + "</sheetData>";
}

struct Outcome {
  std::string package;
  std::vector<std::string> messages;  // "sheet: message", in the order they came
};

// The cells a run reads and writes on each worksheet: the same on all of them, as a batch edit
// has it, or now and then others than the workers expect from the sheets before.
struct Cells {
  CellPosition read;
  CellPosition written;
};
using CellsOf = Cells (*)(int32_t sheet);

Cells SameCells(int32_t) { return {{10, 1}, {10, 1}}; }

Cells ChangingCells(int32_t sheet) {
  if (sheet == 6) return {{2, 2}, {2, 2}};    // both unexpected
  if (sheet == 9) return {{10, 1}, {3, 1}};   // written elsewhere than read
  if (sheet == 10) return {{4, 1}, {10, 1}};  // read elsewhere than written
  return SameCells(sheet);
}

Outcome RunWith(const std::string& zip, int threads, CellsOf cells_of) {
  MemorySource source(zip);
  XlsxWorkbook book(source, "book.xlsx");
  book.SetThreadCount(threads);
  Outcome outcome;
  for (int32_t sheet = 0; sheet < book.WorksheetCount(); ++sheet) {
    try {
      const Cells cells = cells_of(sheet);
      const CellValue old = book.ReadCell(sheet, cells.read);
      book.WriteCell(sheet, cells.written, "w" + std::to_string(sheet) + old.text);
    } catch (const Error& e) {
      outcome.messages.push_back(std::to_string(sheet) + ": " + e.what());
    }
  }
  MemorySink sink;
  try {
    book.Save(sink);
    MemorySource saved(sink.bytes());
    book.CheckSaved(saved);
  } catch (const Error& e) {
    outcome.messages.push_back(std::string("save: ") + e.what());
  }
  outcome.package = sink.bytes();
  return outcome;
}

TEST(ParallelSaveTest, SamePackageAndSameFailuresWhateverTheThreads) {
  std::vector<std::pair<std::string, std::string>> sheets;
  for (int k = 0; k < 12; ++k) {
    std::string content = SheetData(k == 5 ? 60000 : 3000 + 400 * k, k, k % 3 == 0);
    if (k == 7) content += R"(<sheetProtection sheet="1"/>)";
    sheets.emplace_back("S" + std::to_string(k), content);
  }
  // A shared string table whose two ends change: too many new bits for a worker to hold, so
  // the writer makes that entry itself.
  std::vector<std::string> strings;
  uint32_t state = 12345;
  for (int i = 0; i < 60000; ++i) {
    std::string text = "<t>";
    for (int c = 0; c < 20; ++c) {
      state = state * 1103515245 + 12345;
      text += static_cast<char>('a' + (state >> 16) % 26);
    }
    strings.push_back(text + "</t>");
  }
  std::vector<TestEntry> entries = WorkbookEntries(sheets, strings);
  std::string zip = BuildZip(entries);
  // Sheet 3's data damaged near its end: reading its cell stops before the damage, writing it
  // reads the whole sheet and meets it.
  const std::string raw = ReadPackage(zip).entries.at("xl/worksheets/sheet4.xml").raw;
  const size_t at = zip.find(raw);
  ASSERT_NE(at, std::string::npos);
  zip[at + raw.size() - 30] = static_cast<char>(zip[at + raw.size() - 30] ^ 0x55);

  for (const CellsOf cells_of : {SameCells, ChangingCells}) {
    const Outcome one = RunWith(zip, 1, cells_of);
    ASSERT_EQ(one.messages.size(), 2u);
    EXPECT_TRUE(one.messages[0].starts_with("3: 工作簿 'book.xlsx' 已损坏")) << one.messages[0];
    EXPECT_TRUE(one.messages[1].starts_with("7: ")) << one.messages[1];
    ASSERT_FALSE(one.package.empty());
    for (const int threads : {2, 3, 8, 32}) {
      const Outcome many = RunWith(zip, threads, cells_of);
      EXPECT_EQ(many.messages, one.messages) << threads << " threads";
      EXPECT_TRUE(many.package == one.package) << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace everysheet::xlsx
