/*
 * Runs batch edits through the engine that automates Excel over OLE, against a fake COM server
 * that writes every call to a journal. A test gives the fake a workbook, fills in host_, calls
 * RunBatchEdit and then compares the journal, the number of saves and the cells. The fake's state
 * is shared by the whole process, so the fixture resets it before each test and counts its live
 * objects after. main() enters the COM apartment and registers the fake before the first test. The
 * Ctrl+C test needs a process that really ends, so it starts a child, which leaves its journal in
 * a file.
 */
#include "excel/excel_application.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "batch/batch_run.h"
#include "cli/terminal_host.h"
#include "excel/com_apartment.h"
#include "save/interrupt.h"
#include "spreadsheet/default_application.h"
#include "tests/excel/fake_excel.h"
#include "tests/fakes/console_child_windows.h"
#include "tests/fakes/fake_host.h"
#include "tests/xls/test_workbook.h"
#include "util/error.h"
#include "util/system_message.h"
#include "util/wide_text.h"

namespace everysheet {
namespace {

using testing::FakeHost;

constexpr const char kBook[] = "C:\\books\\weekly.xlsx";

// getline yields no empty line after the final line break, so back() is the last call the server
// received.
std::vector<std::string> Journal() {
  std::vector<std::string> lines;
  std::istringstream in(FakeExcelJournal());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One member access as the server sees it: the name looked up as the engine spells it, then
// the invocation.
void Access(std::vector<std::string>& calls, const std::string& name, const std::string& call) {
  calls.push_back("lookup " + name);
  calls.push_back(call);
}

// The VARIANT owns the new BSTR, so it has to end in a VariantClear; SetCell sees to that.
VARIANT Text(const wchar_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

// |number| is the raw content of the chosen type. A type without a case, such as VT_EMPTY, ignores
// it.
VARIANT Of(VARTYPE type, double number) {
  VARIANT v;
  VariantInit(&v);
  v.vt = type;
  switch (type) {
    case VT_R8:
      v.dblVal = number;
      break;
    case VT_DATE:
      v.date = number;
      break;
    case VT_BOOL:
      // VARIANT_TRUE is -1, not 1, so the number cannot simply be stored.
      v.boolVal = number != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case VT_I4:
      v.lVal = static_cast<LONG>(number);
      break;
    case VT_CY:
      // A currency value counts ten-thousandths, so 12345 stands for 1.2345.
      v.cyVal.int64 = static_cast<LONGLONG>(number);
      break;
    case VT_ERROR:
      v.scode = static_cast<SCODE>(number);
      break;
    default:
      break;
  }
  return v;
}

// Takes over |value| and clears it after the fake has seen it. A text passed in must not be used
// again, even through another copy of the VARIANT, since copies share the one BSTR.
void SetCell(int sheet, int row, int column, VARIANT value) {
  FakeExcelSetCell(kBook, sheet, row, column, &value);
  VariantClear(&value);
}

ApplicationFactory FakeExcel() {
  // The server is created when the run calls the factory, so a failure to create it belongs to the
  // run.
  return [] { return CreateExcelApplication(kFakeExcelProgId); };
}

class ExcelApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeExcelReset();
    host_.file_name = kBook;
  }
  // Checked after failing runs too, so a reference that is lost only when an exception passes
  // through the engine is also noticed.
  void TearDown() override { EXPECT_EQ(FakeExcelLiveObjects(), 0) << "a reference was kept"; }

  FakeHost host_;
};

TEST_F(ExcelApplicationTest, CountUpMakesEachCallByNameInOrderAndSavesOnce) {
  FakeExcelAddWorkbook(kBook, 3);
  host_.operation = 4;  // CountUp
  // %d is replaced by a number that starts at |parameter2| and grows by one per worksheet: 第1周,
  // 第2周, 第3周.
  host_.parameter1 = "第%d周";
  host_.parameter2 = "1";
  RunBatchEdit(host_, FakeExcel());

  std::vector<std::string> expected;
  Access(expected, "Visible", "Application.Visible put(bool false)");
  Access(expected, "DisplayAlerts", "Application.DisplayAlerts put(bool false)");
  Access(expected, "WorkBooks", "Application.WorkBooks call() =>");
  Access(expected, "Open", "Workbooks.Open method(bstr C:\\books\\weekly.xlsx)");
  for (int pass = 0; pass < 2; ++pass) {  // once for the progress, once for the loop
    Access(expected, "WorkSheets", "Application.WorkSheets call() =>");
    Access(expected, "count", "Worksheets.Count call() =>");
  }
  // The journal also records how arguments travel: the worksheet index by value (i4), the row and
  // column by reference (i4&). A change there fails the test even if the right cell is written.
  for (int k = 1; k <= 3; ++k) {
    Access(expected, "WorkSheets", "Application.WorkSheets get(i4 " + std::to_string(k) + ") =>");
    Access(expected, "Activate", "Worksheet.Activate method()");
    Access(expected, "Cells", "Application.Cells get(i4& 10, i4& 1) =>");
    Access(expected, "Value", "Range.Value put(bstr 第" + std::to_string(k) + "周)");
  }
  // The lookup lines keep the engine's spelling, the call lines the server's, so "activeworkbook"
  // and "ActiveWorkbook" name the same member.
  Access(expected, "activeworkbook", "Application.ActiveWorkbook call() =>");
  Access(expected, "save", "Workbook.Save method()");
  Access(expected, "Quit", "Application.Quit method()");
  // The whole list is compared, so an additional or repeated call fails as surely as a missing
  // one.
  EXPECT_EQ(Journal(), expected);

  EXPECT_EQ(FakeExcelSaves(kBook), 1);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(std::string(FakeExcelCell(kBook, k, 10, 1)), "bstr 第" + std::to_string(k) + "周");
  }
}

TEST_F(ExcelApplicationTest, ValuesOfEveryKindBecomeTheTextTheOtherEnginesGive) {
  struct Case {
    VARIANT value;
    std::string written;
  };
  // One value per worksheet, read back with "!" appended. An empty cell counts as empty text; a
  // date without a fraction shows no time, while .75 of a day gives 18:00:00.
  const Case cases[] = {
      {Text(L"abc"), "bstr abc!"},
      {Of(VT_EMPTY, 0), "bstr !"},
      {Of(VT_R8, 42.5), "bstr 42.5!"},
      {Of(VT_I4, 7), "bstr 7!"},
      {Of(VT_CY, 12345), "bstr 1.2345!"},
      {Of(VT_BOOL, 1), "bstr TRUE!"},
      {Of(VT_DATE, 45356), "bstr 2024/3/5!"},  // an OLE date counts from 1899-12-30
      {Of(VT_DATE, 45356.75), "bstr 2024/3/5 18:00:00!"},
      {Of(VT_DATE, 32), "bstr 1900/1/31!"},  // before the 1900 leap day that never was
  };
  const int sheets = static_cast<int>(std::size(cases));
  FakeExcelAddWorkbook(kBook, sheets);
  // Worksheets count from 1 and the array from 0. Row 2, column 3 is the C2 named below.
  for (int k = 1; k <= sheets; ++k) SetCell(k, 2, 3, cases[k - 1].value);
  host_.operation = 1;  // AppendText
  host_.parameter1 = "!";
  host_.cell_name = "C2";
  RunBatchEdit(host_, FakeExcel());
  for (int k = 1; k <= sheets; ++k) {
    EXPECT_EQ(std::string(FakeExcelCell(kBook, k, 2, 3)), cases[k - 1].written) << "sheet " << k;
  }
}

TEST_F(ExcelApplicationTest, EveryFailureEndsTheRunWithItsMessageQuitsAndSavesNothing) {
  struct Case {
    const char* member;
    // Counts the calls of the member from 1, so "Activate" with 2 fails on the second worksheet,
    // when the first has its new value. The failed name lookup is given as 0.
    int occurrence;
    int how;
    int32_t code;
    const char* description;
    std::string message;
  };
  // Windows gives this text in its own language, so it is fetched, not spelled out. Were it empty,
  // the cases below would compare against nothing.
  const std::string access_denied = SystemMessage(0x80070005);
  ASSERT_FALSE(access_denied.empty());
  // Shows which text wins: the server's description without its trailing dots, spaces and line
  // breaks; with no description, the system's text for the code; with neither, the bare code as
  // "OLE error 800A03EC". A result that is no object, or no number, has a message of its own.
  const Case cases[] = {
      {"Open", 0, kFailUnknownName, 0, "", "Method 'Open' not supported by automation object"},
      {"Open", 1, kFailWithException, static_cast<int32_t>(0x800A03EC),
       "Cannot find 'weekly.xlsx'.. \r\n", "Cannot find 'weekly.xlsx'"},
      {"Activate", 2, kFailWithException, static_cast<int32_t>(0x800A03EC), "",
       "OLE error 800A03EC"},
      {"Value", 1, kFailWithStatus, static_cast<int32_t>(0x80070005), "", access_denied},
      {"Save", 1, kFailWithException, static_cast<int32_t>(0x80070005), "", access_denied},
      {"WorkBooks", 1, kFailResultEmpty, 0, "", "Variant does not reference an automation object"},
      {"Cells", 2, kFailResultEmpty, 0, "", "Variant does not reference an automation object"},
      {"Count", 2, kFailResultText, 0, "three", "无效的变量类型转换"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " fails as " + std::to_string(c.how));
    // Each case starts afresh, or the failure planned for the one before and its journal would
    // carry over.
    FakeExcelReset();
    FakeExcelAddWorkbook(kBook, 2);
    FakeExcelFail(c.member, c.occurrence, c.how, c.code, c.description);
    host_.operation = 0;  // PrependText
    host_.parameter1 = "x";
    try {
      RunBatchEdit(host_, FakeExcel());
      ADD_FAILURE() << "the run did not fail";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    const std::vector<std::string> journal = Journal();
    ASSERT_GE(journal.size(), 2u);
    EXPECT_EQ(journal.back(), "Application.Quit method()");
    EXPECT_EQ(FakeExcelSaves(kBook), 0);
    // When the second "Activate" or "Cells" fails, the first worksheet has already been given its
    // value, so "empty" shows that an unsaved edit does not reach the stored workbook.
    EXPECT_EQ(std::string(FakeExcelCell(kBook, 1, 10, 1)), "empty");
    // Counted here as well as in TearDown, so a leak is reported under the case that caused it and
    // before the next reset.
    EXPECT_EQ(FakeExcelLiveObjects(), 0);
  }
}

TEST_F(ExcelApplicationTest, AnErrorValueInACellEndsTheRunBeforeAnythingIsSaved) {
  FakeExcelAddWorkbook(kBook, 2);
  // The inner cast makes the code a negative 32-bit number, which a double holds exactly and Of
  // can turn back into an SCODE; the unsigned value would be out of range there. The error sits on
  // sheet 2, so the first worksheet is already edited when the run ends.
  SetCell(2, 10, 1, Of(VT_ERROR, static_cast<double>(static_cast<int32_t>(0x800A07FA))));  // #N/A
  host_.operation = 1;
  host_.parameter1 = "!";
  try {
    RunBatchEdit(host_, FakeExcel());
    ADD_FAILURE() << "the run did not fail";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "无效的变量类型转换");
  }
  EXPECT_EQ(Journal().back(), "Application.Quit method()");
  EXPECT_EQ(FakeExcelSaves(kBook), 0);
}

TEST_F(ExcelApplicationTest, AFailedQuitStillReleasesTheApplication) {
  FakeExcelAddWorkbook(kBook, 1);
  FakeExcelFail("Quit", 1, kFailWithStatus, static_cast<int32_t>(0x80070005), "");
  host_.operation = -1;
  // The error from Quit leaves the run although the save went through. That the application is
  // released all the same is checked by TearDown, which must find no live object.
  EXPECT_THROW(RunBatchEdit(host_, FakeExcel()), Error);
  EXPECT_EQ(FakeExcelSaves(kBook), 1);  // the save came before
}

TEST_F(ExcelApplicationTest, AServerThatIsNotRegisteredGivesTheSystemTextAndMissingExcelSaysSo) {
  try {
    CreateExcelApplication("Everysheet.NoSuchServer");
    ADD_FAILURE() << "created";
  } catch (const Error& e) {
    const std::string system = SystemMessage(0x800401F3);  // CO_E_CLASSSTRING
    // The system may have no text for this code; the message is then the code itself.
    EXPECT_EQ(std::string(e.what()), system.empty() ? "OLE error 800401F3" : system);
  }
  EXPECT_TRUE(IsAutomationServerRegistered(kFakeExcelProgId));
  // The last part needs a computer without Excel, so the test stops here on any other.
  ASSERT_FALSE(IsAutomationServerRegistered()) << "Excel itself is installed here";
  try {
    MakeApplicationFactory(Engine::kExcel)();
    ADD_FAILURE() << "created";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "需要 Microsoft Excel，但这台电脑没有安装它（找不到 Excel.Application）");
  }
}

// "Excel.Application" registered as the fake, as an installed Excel is,
// for as long as the object lives.
class ExcelInstalled {
 public:
  // COM finds a server by the CLSID key under its name, so writing the fake's class id there makes
  // "Excel.Application" start the fake. The size is in bytes and includes the terminating null, as
  // REG_SZ asks.
  ExcelInstalled() {
    CLSID clsid;
    wchar_t text[64];
    if (FAILED(CLSIDFromProgID(L"Everysheet.FakeExcel", &clsid)) ||
        StringFromGUID2(clsid, text, 64) == 0 ||
        RegSetKeyValueW(HKEY_CLASSES_ROOT, kKey, L"", REG_SZ, text,
                        static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t))) !=
            ERROR_SUCCESS) {
      ADD_FAILURE() << "cannot register the fake as Excel.Application";
    }
  }
  // Removes the whole key, whoever wrote it, so this class may be used only after checking that no
  // Excel is registered.
  ~ExcelInstalled() { RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Excel.Application"); }
  // A copy would remove the registration while the other object still counts on it.
  ExcelInstalled(const ExcelInstalled&) = delete;
  ExcelInstalled& operator=(const ExcelInstalled&) = delete;

 private:
  static constexpr const wchar_t* kKey = L"Excel.Application\\CLSID";
};

// The stream is called Workbook here, unlike the Book stream of the Excel 95 file used below.
std::string Biff8Workbook() {
  using namespace xls::testing;
  return BuildCompoundFile(
      {{u"Workbook", BuildWorkbookStream({"old"}, {{"Sheet1", LabelSst(9, 0, 0)}})}});
}

// The automatic choice: the native engines edit what they can, whether Excel is there or not;
// Excel gets the workbooks no native engine edits, and its absence is named.
TEST_F(ExcelApplicationTest, TheAutomaticChoiceLeavesExcelTheFormatsNoNativeEngineEdits) {
  // The registration of a real Excel is never touched.
  if (IsAutomationServerRegistered()) GTEST_SKIP() << "Excel itself is installed here";
  struct Case {
    const char* name;
    std::string content;
    bool excel_installed;
    const char* engine;  // "native", "excel" or the message
  };
  const std::string flat_ods =
      "<?xml version=\"1.0\"?><office:document "
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\"/>";
  // An Excel 95 workbook: its stream is called Book, its BOF says BIFF5.
  const std::string biff5 = xls::testing::BuildCompoundFile(
      {{u"Book",
        xls::testing::Rec(0x0809, std::string("\x00\x05\x05\x00", 4) + std::string(4, '\0'))}});
  const char* missing = "需要 Microsoft Excel，但这台电脑没有安装它（找不到 Excel.Application）";
  // Each file runs with and without Excel. For the first the result must not change; for the other
  // two the missing server must turn into the message.
  const std::vector<Case> cases = {
      {"book.xls", Biff8Workbook(), true, "native"},
      {"book.xls", Biff8Workbook(), false, "native"},
      {"book.fods", flat_ods, true, "excel"},
      {"book.fods", flat_ods, false, missing},
      {"old.xls", biff5, true, "excel"},
      {"old.xls", biff5, false, missing},
  };
  wchar_t temp[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
  const std::filesystem::path folder = std::filesystem::path(temp) / L"everysheet-engine-choice";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.excel_installed ? " with Excel" : " without Excel"));
    const std::filesystem::path path = folder / c.name;
    // The temporary stream is closed at the end of the statement, so the run finds the complete
    // file.
    std::ofstream(path, std::ios::binary) << c.content;
    // The name is passed on as UTF-8 whatever the system's code page, which matters if the
    // temporary folder has other than ASCII letters.
    const std::u8string utf8 = path.u8string();
    const std::string name(utf8.begin(), utf8.end());
    FakeExcelReset();
    // The fake keeps its own workbook under the same path, so Open succeeds if Excel is chosen,
    // while the file on disk stays as written.
    FakeExcelAddWorkbook(name.c_str(), 1);
    host_.file_name = name;
    host_.operation = 1;  // Append
    host_.parameter1 = "+";
    std::string outcome;
    {
      // A pointer because only some cases register. The block takes the registration away before
      // the next case, also after an exception.
      std::unique_ptr<ExcelInstalled> excel;
      if (c.excel_installed) excel = std::make_unique<ExcelInstalled>();
      try {
        RunBatchEdit(host_, MakeApplicationFactory(Engine::kAuto));
        // A run that ends without an error and without a save in the fake must have been done by a
        // native engine; the checks below confirm it by the empty journal and the changed file.
        outcome = FakeExcelSaves(name.c_str()) == 1 ? "excel" : "native";
      } catch (const Error& e) {
        outcome = e.what();
      }
    }
    EXPECT_EQ(outcome, c.engine);
    if (outcome == "native") {
      EXPECT_EQ(FakeExcelJournal(), std::string()) << "Excel was started";
      std::ifstream in(path, std::ios::binary);
      EXPECT_NE(std::string(std::istreambuf_iterator<char>(in), {}), c.content) << "not saved";
    }
  }
  std::filesystem::remove_all(folder);
}

// A run the console's Ctrl+C ends: run by the test below as a process of its own, in a process
// group of its own. It says it is ready once the run has reached its second worksheet; the
// variable names the file the fake server writes its journal to.
constexpr wchar_t kInterruptedRunVariable[] = L"EVERYSHEET_INTERRUPTED_RUN";

TEST(ExcelInterruptedRun, WaitsAtTheSecondWorksheetForTheEvent) {
  const std::optional<testing::ConsoleChild> child =
      testing::ConsoleChild::Of(kInterruptedRunVariable);
  // In an ordinary run of all tests the variable is not set, and this test has nothing to do.
  if (!child) GTEST_SKIP() << "run by the test of an interrupted run";
  // Must come before SayReady: without a handler, the event would end the process at once and
  // Excel would never be told to quit.
  InstallInterruptHandlers();
  FakeExcelReset();
  // Kept in a file because the parent reads it after this process has ended.
  FakeExcelJournalTo(Utf8FromWide(child->value()).c_str());
  FakeExcelAddWorkbook(kBook, 3);
  FakeHost host;
  host.file_name = kBook;
  host.operation = 0;  // PrependText
  host.parameter1 = "x";
  std::ostringstream out;
  cli::TerminalHost terminal({}, kBook, out, false, out, false);
  host.on_process_messages = [&](FakeHost&, int32_t sheet) {
    // The first worksheet is finished by now, so the parent can expect exactly one written value.
    // Saying ready and then waiting for the flag makes sure the event falls into the run, not
    // before or after it.
    if (sheet == 2) {
      child->SayReady();
      while (!InterruptRequested()) Sleep(5);
    }
    terminal.ProcessMessages();  // as the command line's run asks
  };
  RunBatchEdit(host, FakeExcel());
  // Reached only if the run returns normally; the interrupt is meant to end the process from
  // within RunBatchEdit.
  ADD_FAILURE() << "the event did not end the program";
}

// Ctrl+C (Ctrl+Break, closing the console) during a run: Excel runs apart from this program and
// would stay behind, holding the workbook, were the program to end at once. The run stops at
// its next worksheet, Excel is told to quit, and only then the program ends, saving nothing.
TEST_F(ExcelApplicationTest, CtrlCStopsTheRunAndQuitsExcelBeforeTheProgramEnds) {
  wchar_t folder[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, folder), 0u);
  // The process id keeps test programs that run at the same time apart. A file left by an earlier
  // process with the same id is deleted first, so that its lines cannot pass for this run's.
  const std::wstring journal =
      std::wstring(folder) + L"everysheet-excel-journal-" + std::to_wstring(GetCurrentProcessId());
  DeleteFileW(journal.c_str());
  const DWORD code =
      testing::InterruptChildWhenReady(L"ExcelInterruptedRun.*", kInterruptedRunVariable, journal);
  // The exit code Windows itself gives a program ended by Ctrl+C, so whoever started it sees an
  // interrupted program and not an ordinary failure.
  EXPECT_EQ(code, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
  std::vector<std::string> lines;
  std::ifstream in(std::filesystem::path(journal), std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Closed first, because Windows does not delete a file that is still open here.
  in.close();
  DeleteFileW(journal.c_str());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Application.Quit method()");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Workbook.Save method()"), 0);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Range.Value put(bstr x)"), 1)
      << "the first worksheet only";
}

}  // namespace
}  // namespace everysheet

// The engine expects the thread in a single-threaded apartment from start-up on, as the
// programs enter it in main().
int main(int argc, char** argv) {
  // Declared first so that it outlives all tests and the COM objects they create on this thread.
  const everysheet::excel::ComApartment apartment;
  // The fake server is part of this program and registers itself. Without its entry no test could
  // create it by name, so the program gives up with exit code 1 before running any.
  if (FAILED(DllRegisterServer())) {
    std::fprintf(stderr, "cannot register the fake Excel server\n");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
