#include "xlsx/xlsx_workbook.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/fakes/test_files.h"
#include "tests/xlsx/test_package.h"
#include "util/error.h"

namespace everysheet::xlsx {
namespace {

using everysheet::testing::ErrorOf;
using testing::BuildZip;
using testing::ReadPackage;
using testing::SavedPackage;
using testing::TestEntry;
using testing::WorkbookEntries;

void Replace(std::vector<TestEntry>& entries, const std::string& name, const std::string& from,
             const std::string& to) {
  for (TestEntry& entry : entries) {
    if (entry.name != name) continue;
    const size_t at = entry.content.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    entry.content.replace(at, from.size(), to);
    return;
  }
  FAIL() << name;
}

// |text| with its one occurrence of |from| replaced by |to|.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// |after| holds a new shared string table, whose relationship (|id|) and content type come last
// in their parts; the two parts are otherwise as in |before|.
void ExpectSharedStringsPartAdded(const SavedPackage& before, const SavedPackage& after,
                                  const std::string& id) {
  EXPECT_EQ(
      after.entries.at("xl/_rels/workbook.xml.rels").content,
      Replaced(
          before.entries.at("xl/_rels/workbook.xml.rels").content, "</Relationships>",
          R"(<Relationship Id=")" + id +
              R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>)"));
  EXPECT_EQ(
      after.entries.at("[Content_Types].xml").content,
      Replaced(
          before.entries.at("[Content_Types].xml").content, "</Types>",
          R"(<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>)"));
}

const char kValues[] =
    R"(<sheetData><row r="1"><c r="A1" t="s"><v>0</v></c></row>)"
    R"(<row r="2"><c r="A2"><v>1.5</v></c></row>)"
    R"(<row r="3"><c r="A3" s="1"><v>45000.25</v></c></row>)"
    R"(<row r="4"><c r="A4" s="2"><v>45000</v></c></row>)"
    R"(<row r="5"><c r="A5" t="b"><v>1</v></c></row>)"
    R"(<row r="6"><c r="A6" t="e"><v>#N/A</v></c></row>)"
    R"(<row r="7"><c r="A7" t="inlineStr"><is><t>a_x000D_b</t></is></c></row>)"
    R"(<row r="8"><c r="A8" t="str"><f>"x"&amp;"y"</f><v>xy</v></c></row>)"
    R"(<row r="9"><c r="A9" t="d"><v>2024-03-01T12:00:00</v></c></row></sheetData>)";

TEST(XlsxWorkbookRead, ReportsEveryKindOfValue) {
  std::vector<TestEntry> entries = WorkbookEntries(
      {{"一", kValues}}, {"<r><t>甲</t></r><r><t>乙</t></r><rPh><t>こう</t></rPh>"});
  const std::string zip = BuildZip(entries);
  MemorySource source(zip);
  XlsxWorkbook book(source, "book.xlsx");
  ASSERT_EQ(book.WorksheetCount(), 1);
  EXPECT_EQ(book.WorksheetName(0), "一");
  EXPECT_EQ(book.ReadCell(0, {1, 1}), CellValue::Text("甲乙"));
  EXPECT_EQ(book.ReadCell(0, {2, 1}), CellValue::Number(1.5));
  EXPECT_EQ(book.ReadCell(0, {3, 1}), CellValue::Date(45000.25));
  EXPECT_EQ(book.ReadCell(0, {4, 1}), CellValue::Date(45000));
  EXPECT_EQ(book.ReadCell(0, {5, 1}), CellValue::Boolean(true));
  EXPECT_EQ(book.ReadCell(0, {6, 1}), CellValue::ErrorValue("#N/A"));
  EXPECT_EQ(book.ReadCell(0, {7, 1}), CellValue::Text("a\rb"));
  EXPECT_EQ(book.ReadCell(0, {8, 1}), CellValue::Text("xy"));
  EXPECT_EQ(book.ReadCell(0, {9, 1}), CellValue::Date(45352.5));
  EXPECT_EQ(book.ReadCell(0, {10, 1}), CellValue::Empty());
}

TEST(XlsxWorkbookRead, LooksUpSharedStringsInAnyOrder) {
  std::string rows;
  const int order[] = {3, 0, 4, 4, 1, 2};
  for (int r = 1; r <= 6; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" t=\"s\"><v>" +
            std::to_string(order[r - 1]) + "</v></c></row>";
  }
  const std::string zip =
      BuildZip(WorkbookEntries({{"S", "<sheetData>" + rows + "</sheetData>"}},
                               {"<t>s0</t>", "<t>s1</t>", "<t>s2</t>", "<t>s3</t>", "<t>s4</t>"}));
  MemorySource source(zip);
  XlsxWorkbook book(source, "book.xlsx");
  for (int r = 1; r <= 6; ++r) {
    EXPECT_EQ(book.ReadCell(0, {r, 1}), CellValue::Text("s" + std::to_string(order[r - 1]))) << r;
  }
  const std::string bad = BuildZip(WorkbookEntries(
      {{"S", R"(<sheetData><row r="1"><c r="A1" t="s"><v>5</v></c></row></sheetData>)"}},
      {"<t>s0</t>"}));
  MemorySource bad_source(bad);
  XlsxWorkbook bad_book(bad_source, "book.xlsx");
  EXPECT_EQ(ErrorOf([&] {
              bad_book.ReadCell(0, {1, 1});
            }),
            "工作簿 'book.xlsx' 已损坏：共享字符串表中没有第 5 项");
}

TEST(XlsxWorkbookRead, ConvertsThe1904DateSystem) {
  const std::string zip = BuildZip(WorkbookEntries(
      {{"S",
        R"(<sheetData><row r="1"><c r="A1" s="1"><v>0</v></c><c r="B1"><v>0</v></c></row></sheetData>)"}},
      {}, ""));
  std::vector<TestEntry> entries = WorkbookEntries(
      {{"S",
        R"(<sheetData><row r="1"><c r="A1" s="1"><v>0</v></c><c r="B1"><v>0</v></c></row></sheetData>)"}},
      {});
  Replace(entries, "xl/workbook.xml", "<sheets>", R"(<workbookPr date1904="1"/><sheets>)");
  const std::string zip1904 = BuildZip(entries);
  MemorySource source(zip1904);
  XlsxWorkbook book(source, "book.xlsx");
  EXPECT_EQ(book.ReadCell(0, {1, 1}), CellValue::Date(1462));  // 1904-01-01
  EXPECT_EQ(book.ReadCell(0, {1, 2}), CellValue::Number(0));
}

TEST(XlsxWorkbookOpen, CountsWorksheetsOnlyInWorkbookOrder) {
  std::vector<TestEntry> entries =
      WorkbookEntries({{"B", "<sheetData/>"}, {"A", "<sheetData/>"}}, {});
  Replace(
      entries, "xl/workbook.xml", "</sheets>",
      R"(<sheet name="Chart" sheetId="9" r:id="rIdChart" state="hidden"/>)"
      R"(<sheet name="NoPart" sheetId="10" r:id=""/><sheet name="NoId" sheetId="11"/></sheets>)");
  Replace(
      entries, "xl/_rels/workbook.xml.rels", "</Relationships>",
      R"(<Relationship Id="rIdChart" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/chartsheet" Target="chartsheets/sheet1.xml"/></Relationships>)");
  const std::string zip = BuildZip(entries);
  MemorySource source(zip);
  XlsxWorkbook book(source, "book.xlsx");
  ASSERT_EQ(book.WorksheetCount(), 2);
  EXPECT_EQ(book.WorksheetName(0), "B");
  EXPECT_EQ(book.WorksheetName(1), "A");
  book.WriteCell(1, {1, 1}, "x");
  MemorySink sink;
  book.Save(sink);
  MemorySource saved(sink.bytes());
  EXPECT_EQ(XlsxWorkbook(saved, "book.xlsx").ReadCell(1, {1, 1}), CellValue::Text("x"));
}

TEST(XlsxWorkbookSave, RewritesOnlyThePartsThatChange) {
  const std::string zip = BuildZip(WorkbookEntries(
      {{"一",
        R"(<dimension ref="A1"/><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c></row></sheetData>)"},
       {"二", R"(<sheetData><row r="1"><c r="A1" t="s"><v>0</v></c></row></sheetData>)"}},
      {"<t>旧</t>"}));
  MemorySource source(zip);
  XlsxWorkbook book(source, "book.xlsx");
  book.WriteCell(0, {10, 1}, " 新 & <新> ");
  book.WriteCell(1, {1, 1}, "旧");
  book.WriteCell(1, {1, 2}, " 新 & <新> ");
  EXPECT_EQ(book.ReadCell(0, {10, 1}), CellValue::Text(" 新 & <新> "));
  MemorySink sink;
  book.Save(sink);

  const SavedPackage before = ReadPackage(zip);
  const SavedPackage after = ReadPackage(sink.bytes());
  EXPECT_EQ(after.names, before.names);
  for (const std::string& name : before.names) {
    if (name == "xl/worksheets/sheet1.xml" || name == "xl/worksheets/sheet2.xml" ||
        name == "xl/sharedStrings.xml") {
      continue;
    }
    EXPECT_EQ(after.entries.at(name).raw, before.entries.at(name).raw) << name;
    EXPECT_EQ(after.entries.at(name).crc, before.entries.at(name).crc) << name;
    EXPECT_EQ(after.entries.at(name).dos_date, before.entries.at(name).dos_date) << name;
  }
  const std::string& sheet1 = after.entries.at("xl/worksheets/sheet1.xml").content;
  EXPECT_NE(sheet1.find(R"(<dimension ref="A1:A10"/>)"), std::string::npos) << sheet1;
  EXPECT_NE(sheet1.find(R"(<row r="10"><c r="A10" t="s"><v>1</v></c></row></sheetData>)"),
            std::string::npos)
      << sheet1;
  // "旧" points to the entry that holds it already; only the new text is added.
  EXPECT_NE(after.entries.at("xl/worksheets/sheet2.xml")
                .content.find(R"(<c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>)"),
            std::string::npos);
  EXPECT_EQ(after.entries.at("xl/sharedStrings.xml").content,
            R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
            R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")"
            R"( count="3" uniqueCount="2"><si><t>旧</t></si>)"
            R"(<si><t xml:space="preserve"> 新 &amp; &lt;新&gt; </t></si></sst>)");

  MemorySource saved(sink.bytes());
  XlsxWorkbook reopened(saved, "book.xlsx");
  EXPECT_EQ(reopened.ReadCell(0, {10, 1}), CellValue::Text(" 新 & <新> "));
  EXPECT_EQ(reopened.ReadCell(1, {1, 1}), CellValue::Text("旧"));
  EXPECT_EQ(reopened.ReadCell(1, {1, 2}), CellValue::Text(" 新 & <新> "));
}

TEST(XlsxWorkbookSave, ARunAgainAddsNoEntryTheTableHolds) {
  std::string zip = BuildZip(WorkbookEntries(
      {{"一", R"(<sheetData><row r="1"><c r="A1" t="s"><v>0</v></c></row></sheetData>)"},
       {"二", "<sheetData/>"}},
      {"<t>旧</t>"}));
  std::string shared_strings;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    MemorySource source(zip);
    XlsxWorkbook book(source, "book.xlsx");
    book.WriteCell(0, {10, 1}, "第1周");
    book.WriteCell(0, {1, 2}, "第1周");  // twice on one sheet: the sheet is patched again
    book.WriteCell(1, {10, 1}, "第2周");
    book.WriteCell(1, {1, 1}, "第1周");
    MemorySink sink;
    book.Save(sink);
    zip = sink.bytes();
    const SavedPackage saved = ReadPackage(zip);
    if (run == 0) shared_strings = saved.entries.at("xl/sharedStrings.xml").content;
    EXPECT_NE(shared_strings.find(R"(uniqueCount="3"><si><t>旧</t></si>)"
                                  R"(<si><t>第1周</t></si><si><t>第2周</t></si></sst>)"),
              std::string::npos)
        << shared_strings;
    EXPECT_EQ(
        saved.entries.at("xl/sharedStrings.xml").content.substr(shared_strings.find("uniqueCount")),
        shared_strings.substr(shared_strings.find("uniqueCount")));
    MemorySource reread(zip);
    XlsxWorkbook reopened(reread, "book.xlsx");
    EXPECT_EQ(reopened.ReadCell(0, {1, 1}), CellValue::Text("旧"));
    EXPECT_EQ(reopened.ReadCell(0, {10, 1}), CellValue::Text("第1周"));
    EXPECT_EQ(reopened.ReadCell(0, {1, 2}), CellValue::Text("第1周"));
    EXPECT_EQ(reopened.ReadCell(1, {10, 1}), CellValue::Text("第2周"));
    EXPECT_EQ(reopened.ReadCell(1, {1, 1}), CellValue::Text("第1周"));
  }
}

TEST(XlsxWorkbookSave, PatchesALargeSheetAsItStreams) {
  std::string rows;
  for (int r = 1; r <= 20000; ++r) {
    const std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c></row>";
  }
  const std::string tail = R"(<mergeCells count="1"><mergeCell ref="C1:D1"/></mergeCells>)";
  const std::string zip = BuildZip(
      WorkbookEntries({{"S", "<sheetData>" + rows + "</sheetData>" + tail}}, {"<t>a</t>"}));
  MemorySource source(zip);
  XlsxWorkbook book(source, "book.xlsx");
  EXPECT_EQ(book.ReadCell(0, {15000, 1}), CellValue::Number(15000));
  book.WriteCell(0, {15000, 2}, "b");
  book.WriteCell(0, {30000, 1}, "c");
  MemorySink sink;
  book.Save(sink);

  std::string expected = rows;
  const std::string cell = R"(<c r="A15000"><v>15000</v></c>)";
  expected.insert(expected.find(cell) + cell.size(), R"(<c r="B15000" t="s"><v>1</v></c>)");
  expected += R"(<row r="30000"><c r="A30000" t="s"><v>2</v></c></row>)";
  const std::string sheet =
      ReadPackage(sink.bytes()).entries.at("xl/worksheets/sheet1.xml").content;
  EXPECT_NE(sheet.find("<sheetData>" + expected + "</sheetData>" + tail + "</worksheet>"),
            std::string::npos);
  MemorySource saved(sink.bytes());
  XlsxWorkbook reopened(saved, "book.xlsx");
  EXPECT_EQ(reopened.ReadCell(0, {15000, 2}), CellValue::Text("b"));
  EXPECT_EQ(reopened.ReadCell(0, {19999, 1}), CellValue::Number(19999));
}

TEST(XlsxWorkbookSave, CheckingTheSavedPackageFindsDamage) {
  const std::string zip = BuildZip(WorkbookEntries({{"S", "<sheetData/>"}}, {}));
  MemorySource source(zip);
  XlsxWorkbook book(source, "book.xlsx");
  book.WriteCell(0, {1, 1}, std::string(3000, 'x'));
  MemorySink sink;
  book.Save(sink);
  MemorySource good(sink.bytes());
  EXPECT_EQ(ErrorOf([&] { book.CheckSaved(good); }), "(no error)");
  std::string damaged = sink.bytes();
  const size_t header = damaged.find("xl/sharedStrings.xml");  // the new part's local header
  ASSERT_NE(header, std::string::npos);
  damaged[header + 40] = static_cast<char>(~damaged[header + 40]);
  MemorySource bad(damaged);
  EXPECT_TRUE(ErrorOf([&] { book.CheckSaved(bad); }).starts_with("新写出的工作簿没有通过检查"));
}

TEST(XlsxWorkbookSave, CheckingASplicedSheetFindsDamageWhereItsBitsWereWrittenAnew) {
  std::string rows;
  for (int r = 1; r <= 40000; ++r) {
    const std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + std::to_string(r * 7919 % 10007) +
            "</v></c></row>";
  }
  const std::string zip =
      BuildZip(WorkbookEntries({{"S", "<sheetData>" + rows + "</sheetData>"}}, {"<t>a</t>"}));
  MemorySource source(zip);
  XlsxWorkbook book(source, "book.xlsx");
  book.WriteCell(0, {10, 1}, "new");
  MemorySink sink;
  book.Save(sink);
  MemorySource good(sink.bytes());
  EXPECT_EQ(ErrorOf([&] { book.CheckSaved(good); }), "(no error)");
  // The edit lies near the start of the sheet, so its entry's first bits are new ones.
  const size_t header = sink.bytes().find("xl/worksheets/sheet1.xml");
  ASSERT_NE(header, std::string::npos);
  for (const size_t into_data : {size_t{64}, size_t{400}}) {
    std::string damaged = sink.bytes();
    const size_t at = header + 24 + into_data;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
    MemorySource bad(damaged);
    EXPECT_TRUE(ErrorOf([&] { book.CheckSaved(bad); }).starts_with("新写出的工作簿没有通过检查"))
        << "damage " << into_data << " bytes into the data";
  }
}

TEST(XlsxWorkbookSave, CreatesTheSharedStringTableWhenThereIsNone) {
  const std::string zip = BuildZip(WorkbookEntries({{"S", "<sheetData/>"}}, {}));
  MemorySource source(zip);
  XlsxWorkbook book(source, "book.xlsx");
  book.WriteCell(0, {1, 1}, "a\x01_x0041_");
  MemorySink sink;
  book.Save(sink);
  const SavedPackage after = ReadPackage(sink.bytes());
  ASSERT_TRUE(after.entries.count("xl/sharedStrings.xml"));
  EXPECT_EQ(after.entries.at("xl/sharedStrings.xml").content,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
            R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")"
            R"( count="1" uniqueCount="1"><si><t>a_x0001__x005F_x0041_</t></si></sst>)");
  ExpectSharedStringsPartAdded(ReadPackage(zip), after, "rId3");
  MemorySource saved(sink.bytes());
  XlsxWorkbook reopened(saved, "book.xlsx");
  EXPECT_EQ(reopened.ReadCell(0, {1, 1}), CellValue::Text("a\x01_x0041_"));
}

TEST(XlsxWorkbookSave, FormulaCellBecomesTextWithoutItsCalculationChain) {
  const std::vector<TestEntry> plain = WorkbookEntries(
      {{"S", R"(<sheetData><row r="1"><c r="A1"><f>B1+1</f><v>1</v></c></row></sheetData>)"}}, {},
      R"(<calcPr calcId="191029"/>)");
  std::vector<TestEntry> entries = plain;
  Replace(
      entries, "xl/_rels/workbook.xml.rels", "</Relationships>",
      R"(<Relationship Id="rIdChain" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain" Target="calcChain.xml"/></Relationships>)");
  Replace(
      entries, "[Content_Types].xml", "</Types>",
      R"(<Override PartName="/xl/calcChain.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"/></Types>)");
  entries.push_back(
      {"xl/calcChain.xml",
       R"(<calcChain xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><c r="A1" i="1"/></calcChain>)"});
  const std::string zip = BuildZip(entries);
  MemorySource source(zip);
  XlsxWorkbook book(source, "book.xlsx");
  book.WriteCell(0, {1, 1}, "t");
  MemorySink sink;
  book.Save(sink);
  const SavedPackage after = ReadPackage(sink.bytes());
  const SavedPackage without_chain = ReadPackage(BuildZip(plain));
  EXPECT_FALSE(after.entries.count("xl/calcChain.xml"));
  // The chain's relationship and content type go; the new text's table comes last.
  ExpectSharedStringsPartAdded(without_chain, after, "rId4");
  EXPECT_EQ(
      after.entries.at("xl/workbook.xml").content,
      Replaced(without_chain.entries.at("xl/workbook.xml").content, R"(<calcPr calcId="191029"/>)",
               R"(<calcPr calcId="191029" fullCalcOnLoad="1"/>)"));
  EXPECT_EQ(after.entries.at("xl/worksheets/sheet1.xml").content.find("<f>"), std::string::npos);
}

// The whole workbook part after a save that changed a sheet holding formulas.
TEST(XlsxWorkbookSave, AsksForAFullRecalculationOnceInTheWorkbookPart) {
  const struct {
    std::string extra;     // after </sheets>
    std::string expected;  // the same place after the save
  } cases[] = {
      {R"(<calcPr calcId="1" fullCalcOnLoad="0"></calcPr>)",
       R"(<calcPr calcId="1" fullCalcOnLoad="1"></calcPr>)"},
      {R"(<calcPr fullCalcOnLoad="true"/>)", R"(<calcPr fullCalcOnLoad="true"/>)"},
      {"", R"(<calcPr fullCalcOnLoad="1"/>)"},
      {"<definedNames/><oleSize ref=\"A1\"/><extLst/>",
       "<definedNames/><calcPr fullCalcOnLoad=\"1\"/><oleSize ref=\"A1\"/><extLst/>"},
  };
  const std::string sheet =
      R"(<sheetData><row r="1"><c r="B1"><f>A1</f><v>0</v></c></row></sheetData>)";
  for (const auto& c : cases) {
    const std::string zip = BuildZip(WorkbookEntries({{"S", sheet}}, {}, c.extra));
    MemorySource source(zip);
    XlsxWorkbook book(source, "book.xlsx");
    book.WriteCell(0, {1, 1}, "t");
    MemorySink sink;
    book.Save(sink);
    EXPECT_EQ(ReadPackage(sink.bytes()).entries.at("xl/workbook.xml").content,
              ReadPackage(BuildZip(WorkbookEntries({{"S", sheet}}, {}, c.expected)))
                  .entries.at("xl/workbook.xml")
                  .content)
        << c.extra;
  }
}

TEST(XlsxWorkbookSave, WorkbookWithoutFormulasKeepsItsCalculationProperties) {
  const std::string zip = BuildZip(WorkbookEntries({{"S", "<sheetData/>"}}, {"<t>a</t>"}));
  MemorySource source(zip);
  XlsxWorkbook book(source, "book.xlsx");
  book.WriteCell(0, {1, 1}, "t");
  MemorySink sink;
  book.Save(sink);
  EXPECT_EQ(ReadPackage(sink.bytes()).entries.at("xl/workbook.xml").raw,
            ReadPackage(zip).entries.at("xl/workbook.xml").raw);
}

struct RefusalCase {
  const char* what;
  std::string sheet;
  CellPosition cell;
  std::string message;  // empty: the write goes through
};

class XlsxWorkbookRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(XlsxWorkbookRefusalTest, RefusesWhatTheApplicationRefuses) {
  const RefusalCase& c = GetParam();
  std::vector<TestEntry> entries = WorkbookEntries({{"表", c.sheet}}, {});
  entries.push_back(
      {"xl/worksheets/_rels/sheet1.xml.rels",
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/table" Target="../tables/table1.xml"/>)"
       R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/pivotTable" Target="../pivotTables/pivotTable1.xml"/>)"
       R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/pivotTable" Target="../pivotTables/pivotTable2.xml"/></Relationships>)"});
  entries.push_back(
      {"xl/tables/table1.xml",
       R"(<table xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" id="1" name="T" displayName="销售" ref="D5:E9"/>)"});
  // Two page fields in two columns of filters above the first (rows 7 and 8; H:I and K:L).
  entries.push_back(
      {"xl/pivotTables/pivotTable1.xml",
       R"(<pivotTableDefinition xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" name="透视表1" cacheId="1">)"
       R"(<location ref="H10:J14" firstHeaderRow="1" firstDataRow="2" firstDataCol="1" rowPageCount="2" colPageCount="2"/>)"
       R"(<pageFields count="3"><pageField fld="0"/><pageField fld="1"/><pageField fld="2"/></pageFields></pivotTableDefinition>)"});
  entries.push_back(
      {"xl/pivotTables/pivotTable2.xml",
       R"(<pivotTableDefinition xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" name="PivotTable2" cacheId="2">)"
       R"(<location ref="A20:B25" firstHeaderRow="1" firstDataRow="1" firstDataCol="1"/></pivotTableDefinition>)"});
  const std::string zip = BuildZip(entries);
  MemorySource source(zip);
  XlsxWorkbook book(source, "book.xlsx");
  EXPECT_EQ(ErrorOf([&] { book.WriteCell(0, c.cell, "x"); }),
            c.message.empty() ? "(no error)" : c.message)
      << c.what;
  EXPECT_EQ(book.HasChanges(), c.message.empty()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XlsxWorkbookRefusalTest,
    ::testing::Values(
        RefusalCase{
            "inside a multi-cell array formula",
            R"(<sheetData><row r="1"><c r="A1"><f t="array" ref="A1:A3">B1:B3*2</f><v>0</v></c></row><row r="2"><c r="A2"><v>0</v></c></row></sheetData>)",
            {2, 1},
            "工作表 '表' 的单元格 A2 属于数组公式 A1:A3，不能单独更改数组的某一部分"},
        RefusalCase{
            "inside a data table",
            R"(<sheetData><row r="1"><c r="B1"><f t="dataTable" ref="B1:C2" dt2D="1" dtr="1" r1="A1" r2="A2"/><v>0</v></c></row></sheetData>)",
            {2, 3},
            "工作表 '表' 的单元格 C2 属于模拟运算表 B1:C2，不能单独更改模拟运算表的某一部分"},
        RefusalCase{"a table's header",
                    "<sheetData/>",
                    {5, 5},
                    "工作表 '表' 的单元格 E5 是表格 '销售' 的标题行，不能改写"},
        RefusalCase{"a table's body cell", "<sheetData/>", {6, 5}, ""},
        RefusalCase{
            "a pivot table's body",
            "<sheetData/>",
            {14, 10},
            "工作表 '表' 的单元格 J14 属于数据透视表 '透视表1'，不能更改数据透视表的这一部分"},
        RefusalCase{
            "a pivot table's corner label",
            "<sheetData/>",
            {10, 8},
            "工作表 '表' 的单元格 H10 属于数据透视表 '透视表1'，不能更改数据透视表的这一部分"},
        RefusalCase{
            "a page field's label",
            "<sheetData/>",
            {7, 8},
            "工作表 '表' 的单元格 H7 属于数据透视表 '透视表1'，不能更改数据透视表的这一部分"},
        RefusalCase{
            "a page field's value in the second column of filters",
            "<sheetData/>",
            {8, 12},
            "工作表 '表' 的单元格 L8 属于数据透视表 '透视表1'，不能更改数据透视表的这一部分"},
        RefusalCase{
            "a pivot table without page fields",
            "<sheetData/>",
            {20, 1},
            "工作表 '表' 的单元格 A20 属于数据透视表 'PivotTable2'，不能更改数据透视表的这一部分"},
        RefusalCase{"the blank column between columns of filters", "<sheetData/>", {7, 10}, ""},
        RefusalCase{"the blank row between page fields and body", "<sheetData/>", {9, 8}, ""},
        RefusalCase{"beside a pivot table", "<sheetData/>", {14, 11}, ""},
        RefusalCase{"above a pivot table without page fields", "<sheetData/>", {18, 1}, ""},
        RefusalCase{"rows out of order",
                    R"(<sheetData><row r="5"/><row r="3"/></sheetData>)",
                    {1, 1},
                    "工作簿 'book.xlsx' 已损坏：工作表 '表' 的第 3 行排在第 5 行之后"},
        RefusalCase{"a cell twice",
                    R"(<sheetData><row r="1"><c r="A1"/><c r="A1"/></row></sheetData>)",
                    {1, 1},
                    "工作簿 'book.xlsx' 已损坏：工作表 '表' 的单元格 A1 出现了两次"},
        RefusalCase{
            "a locked cell on a protected sheet",
            R"(<sheetData/><sheetProtection sheet="1" objects="1"/>)",
            {1, 1},
            "工作表 '表' 的单元格 A1 已锁定，而工作表受保护；请先在 Excel 中撤销工作表保护"},
        RefusalCase{
            "an unlocked cell on a protected sheet",
            R"(<sheetData><row r="1"><c r="A1" s="3"/></row></sheetData><sheetProtection sheet="1"/>)",
            {1, 1},
            ""}));

TEST(XlsxWorkbookWrite, ReadsButDoesNotChangeAPartInUtf16) {
  std::vector<TestEntry> entries = WorkbookEntries({{"S", ""}}, {});
  const std::string xml =
      R"(<?xml version="1.0" encoding="UTF-16"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>u</t></is></c></row></sheetData></worksheet>)";
  std::string utf16 = "\xFF\xFE";
  for (char c : xml) utf16 += std::string{c, '\0'};
  for (TestEntry& entry : entries) {
    if (entry.name == "xl/worksheets/sheet1.xml") entry.content = utf16;
  }
  const std::string zip = BuildZip(entries);
  MemorySource source(zip);
  XlsxWorkbook book(source, "book.xlsx");
  EXPECT_EQ(book.ReadCell(0, {1, 1}), CellValue::Text("u"));
  EXPECT_EQ(ErrorOf([&] {
              book.WriteCell(0, {1, 1}, "x");
            }),
            "无法修改工作簿 'book.xlsx'：部件 'xl/worksheets/sheet1.xml' 不是 UTF-8 编码");
}

TEST(XlsxWorkbookWrite, RefusesTextLongerThanACellHolds) {
  const std::string zip = BuildZip(WorkbookEntries({{"S", "<sheetData/>"}}, {}));
  MemorySource source(zip);
  XlsxWorkbook book(source, "book.xlsx");
  EXPECT_EQ(ErrorOf([&] {
              book.WriteCell(0, {1, 1}, std::string(32768, 'a'));
            }),
            "要写入工作表 'S' 的单元格 A1的文本有 32768 个字符，超过了一个单元格最多能容纳的 32767 "
            "个字符");
  EXPECT_EQ(ErrorOf([&] { book.WriteCell(0, {1, 1}, std::string(32767, 'a')); }), "(no error)");
}

TEST(XlsxWorkbookWrite, RefusesTextThatIsNotUtf8InsteadOfAlteringIt) {
  const std::string zip = BuildZip(WorkbookEntries({{"S", "<sheetData/>"}}, {}));
  MemorySource source(zip);
  XlsxWorkbook book(source, "book.xlsx");
  EXPECT_EQ(ErrorOf([&] {
              book.WriteCell(0, {1, 1},
                             "\xB5\xDA"
                             "1"
                             "\xD6\xDC");
            }),  // GBK "第1周"
            "无法修改工作簿 'book.xlsx'：要写入工作表 'S' 的单元格 A1的文本不是 UTF-8 编码");
}

struct OpenCase {
  const char* what;
  std::string bytes;
  std::string message;
};

std::vector<OpenCase> OpenCases() {
  const std::string ole2("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  const std::string good = BuildZip(WorkbookEntries({{"S", "<sheetData/>"}}, {}));
  std::vector<TestEntry> xlsb = WorkbookEntries({{"S", "<sheetData/>"}}, {});
  Replace(xlsb, "_rels/.rels", "xl/workbook.xml", "xl/workbook.bin");
  std::vector<TestEntry> docx = {
      {"[Content_Types].xml",
       R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"},
      {"_rels/.rels",
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)"},
      {"word/document.xml",
       R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"/>)"}};
  std::vector<TestEntry> doctype = WorkbookEntries({{"S", "<sheetData/>"}}, {});
  Replace(doctype, "xl/workbook.xml", "<workbook",
          "<!DOCTYPE workbook [<!ENTITY e SYSTEM \"/etc/passwd\">]><workbook");
  std::vector<TestEntry> shared_part =
      WorkbookEntries({{"S", "<sheetData/>"}, {"T", "<sheetData/>"}}, {});
  Replace(shared_part, "xl/_rels/workbook.xml.rels", "worksheets/sheet2.xml",
          "worksheets/sheet1.xml");
  std::vector<TestEntry> no_sheet = WorkbookEntries({{"S", "<sheetData/>"}}, {});
  no_sheet.pop_back();
  // Two directory entries for the data of one: the second points at the first one's data.
  std::string overlapping =
      BuildZip({{"a.xml", std::string(4000, 'a'), true}, {"b.xml", "b", true}});
  const size_t first = overlapping.find(std::string("PK\x01\x02", 4));
  const size_t second = overlapping.find(std::string("PK\x01\x02", 4), first + 4);
  overlapping.replace(second + 16, 12, overlapping.substr(first + 16, 12));  // crc and sizes
  overlapping.replace(second + 42, 4, overlapping.substr(first + 42, 4));    // local header
  return {
      {"entries sharing their data", overlapping,
       "工作簿 'book.xlsx' 已损坏：zip 中各条目的大小之和超过了文件本身（条目互相重叠）"},
      {"text", "Attachment not found!", "'book.xlsx' 不是 Excel 工作簿"},
      {"empty file", "", "'book.xlsx' 不是 Excel 工作簿"},
      {"encrypted package",
       ole2 + std::string(632, '\0') +  // the second entry of the first directory sector
           std::string("E\0n\0c\0r\0y\0p\0t\0i\0o\0n\0I\0n\0f\0o\0\0\0", 30),
       "工作簿 'book.xlsx' 已加密，请先在 Excel 中去掉密码"},
      {"legacy workbook", ole2 + std::string("W\0o\0r\0k\0b\0o\0o\0k\0", 16),
       "'book.xlsx' 是旧版 Excel 工作簿（.xls），需要 LibreOffice 引擎才能编辑"},
      {"truncated zip", good.substr(0, good.size() / 2),
       "工作簿 'book.xlsx' 已损坏：找不到 zip 目录（文件可能不完整）"},
      {"zip that is no office document", BuildZip({{"a.txt", "a"}}),
       "'book.xlsx' 不是 Excel 工作簿"},
      {"word document", BuildZip(docx), "'book.xlsx' 不是 Excel 工作簿"},
      {"binary workbook", BuildZip(xlsb),
       "不支持二进制工作簿（.xlsb）'book.xlsx'，请先在 Excel 中把它另存为 .xlsx"},
      {"document type declaration", BuildZip(doctype),
       "工作簿 'book.xlsx' 已损坏：部件 'xl/workbook.xml' "
       "含有文档类型声明（DOCTYPE），工作簿中不应有这种内容"},
      {"two worksheets in one part", BuildZip(shared_part),
       "工作簿 'book.xlsx' 已损坏：工作表 'S' 和 'T' 指向同一个部件 'xl/worksheets/sheet1.xml'"},
      {"worksheet part missing", BuildZip(no_sheet),
       "工作簿 'book.xlsx' 已损坏：找不到工作表 'S' 的部件 'xl/worksheets/sheet1.xml'"},
  };
}

class XlsxWorkbookOpenTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(XlsxWorkbookOpenTest, NamesWhatIsWrong) {
  MemorySource source(GetParam().bytes);
  EXPECT_EQ(ErrorOf([&] { XlsxWorkbook book(source, "book.xlsx"); }), GetParam().message)
      << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Cases, XlsxWorkbookOpenTest, ::testing::ValuesIn(OpenCases()));

TEST(XlsxWorkbookRead, RefusesAPartThatInflatesBeyondReason) {
  const std::string sheet = "<sheetData>" + std::string(40u << 20, ' ') + "</sheetData>";
  const std::string zip = BuildZip(WorkbookEntries({{"S", sheet}}, {}));
  MemorySource source(zip);
  XlsxWorkbook book(source, "book.xlsx");
  const std::string message = ErrorOf([&] { book.ReadCell(0, {1, 1}); });
  EXPECT_NE(message.find(
                "工作簿 'book.xlsx' 已损坏：压缩包中的 'xl/worksheets/sheet1.xml' 解压后大得异常"),
            std::string::npos)
      << message;
}

TEST(XlsxWorkbookRead, ReportsBrokenXmlWithItsPart) {
  // In the row read: the rows before it are only looked through.
  const std::string zip = BuildZip(WorkbookEntries({{"S", "<sheetData><row></sheetData>"}}, {}));
  MemorySource source(zip);
  XlsxWorkbook book(source, "book.xlsx");
  EXPECT_EQ(ErrorOf([&] {
              book.ReadCell(0, {1, 5});
            }),
            "工作簿 'book.xlsx' 已损坏：部件 'xl/worksheets/sheet1.xml' 不是有效的 XML（第 1 "
            "行：mismatched tag）");
}

TEST(XlsxWorkbookSave, KeepsBackslashNamesAndZip64Headers) {
  std::vector<TestEntry> entries = WorkbookEntries(
      {{"S",
        R"(<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>v</t></is></c></row></sheetData>)"}},
      {});
  for (TestEntry& entry : entries) {
    if (entry.name != "[Content_Types].xml")
      std::replace(entry.name.begin(), entry.name.end(), '/', '\\');
  }
  const std::string zip = BuildZip(entries, /*zip64=*/true);
  MemorySource source(zip);
  XlsxWorkbook book(source, "book.xlsx");
  EXPECT_EQ(book.ReadCell(0, {1, 1}), CellValue::Text("v"));
  book.WriteCell(0, {1, 1}, "w");
  MemorySink sink;
  book.Save(sink);
  const SavedPackage after = ReadPackage(sink.bytes());
  EXPECT_EQ(after.names[0], "[Content_Types].xml");
  EXPECT_EQ(after.names[1], "_rels\\.rels");
  EXPECT_EQ(after.entries.at("xl\\styles.xml").raw,
            ReadPackage(zip).entries.at("xl\\styles.xml").raw);
  MemorySource saved(sink.bytes());
  XlsxWorkbook reopened(saved, "book.xlsx");
  EXPECT_EQ(reopened.ReadCell(0, {1, 1}), CellValue::Text("w"));
}

TEST(XlsxWorkbookOpen, TakesSizesAndOffsetsFromTheZip64ExtraField) {
  // As Info-ZIP's "zip -fz" writes the directory (the uncompressed size only), Python's zipfile
  // for a part over 2 GiB (both sizes) and either of them for a part beyond 4 GiB (the offset).
  const std::string plain = BuildZip(WorkbookEntries(
      {{"S", R"(<sheetData><row r="1"><c r="A1" t="s"><v>0</v></c></row></sheetData>)"}},
      {"<t>v</t>"}));
  const struct {
    const char* what;
    testing::Zip64Fields fields;
  } cases[] = {
      {"uncompressed size", {true, false, false}},
      {"both sizes", {true, true, false}},
      {"sizes and offset", {true, true, true}},
      {"offset", {false, false, true}},
  };
  for (const auto& c : cases) {
    const std::string zip = testing::WithZip64Directory(plain, c.fields);
    ASSERT_NE(zip, plain);
    MemorySource source(zip);
    XlsxWorkbook book(source, "book.xlsx");
    EXPECT_EQ(book.ReadCell(0, {1, 1}), CellValue::Text("v")) << c.what;
    book.WriteCell(0, {1, 1}, "w");
    MemorySink sink;
    book.Save(sink);
    MemorySource saved(sink.bytes());
    EXPECT_NO_THROW(book.CheckSaved(saved)) << c.what;
    const SavedPackage before = ReadPackage(plain);
    const SavedPackage after = ReadPackage(sink.bytes());
    EXPECT_EQ(after.names, before.names) << c.what;
    EXPECT_EQ(after.entries.at("xl/styles.xml").raw, before.entries.at("xl/styles.xml").raw)
        << c.what;
    EXPECT_EQ(XlsxWorkbook(saved, "book.xlsx").ReadCell(0, {1, 1}), CellValue::Text("w")) << c.what;
  }
}

}  // namespace
}  // namespace everysheet::xlsx
