// Windows only: the console the command line leaves, and the workbook patterns it expands.
#include "cli/console_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "cli/workbook_patterns.h"
#include "save/interrupt.h"
#include "save/interrupt_windows.h"
#include "tests/fakes/console_child_windows.h"

namespace everysheet::cli {
namespace {

constexpr wchar_t kChildVariable[] = L"EVERYSHEET_TEST_CONSOLE_CHILD";

HANDLE restored_event = nullptr;
void SayRestored() { SetEvent(restored_event); }

// The child: its console session's last step, as Ctrl+C ends it, tells the parent.
TEST(ConsoleSessionTest, Child) {
  const auto child = testing::ConsoleChild::Of(kChildVariable);
  if (!child) GTEST_SKIP() << "run by the test below";
  InstallInterruptHandlers();
  const ConsoleSession session;
  if (GetConsoleOutputCP() != 0 && GetConsoleOutputCP() != CP_UTF8) ExitProcess(3);
  restored_event = OpenEventW(EVENT_MODIFY_STATE, FALSE, child->value().c_str());
  // After the session's own restoring, which the hook replaces here.
  SetBeforeConsoleExit(&SayRestored);
  child->SayReady();
  Sleep(INFINITE);
}

TEST(ConsoleSessionTest, CtrlCRestoresTheConsoleBeforeTheProgramEnds) {
  const std::wstring name =
      L"Local\\everysheet-test-restored-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE restored = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  EXPECT_EQ(testing::InterruptChildWhenReady(L"ConsoleSessionTest.Child", kChildVariable, name),
            static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
  EXPECT_EQ(WaitForSingleObject(restored, 0), WAIT_OBJECT_0) << "Ctrl+C ended it unrestored";
  CloseHandle(restored);
}

TEST(ConsoleSessionTest, TheCodePagesComeBackAtTheEndAndOnCtrlC) {
  const std::wstring name =
      L"Local\\everysheet-test-restored-" + std::to_wstring(GetCurrentProcessId());
  // Where the console has code pages (wine's headless one has none).
  testing::InterruptChildWhenReady(L"ConsoleSessionTest.Child", kChildVariable, name);
  if (SetConsoleOutputCP(936) == 0 || SetConsoleCP(936) == 0) {
    GTEST_SKIP() << "this console has no code pages to set";
  }
  {
    const ConsoleSession session;
    EXPECT_EQ(GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
  }
  EXPECT_EQ(GetConsoleOutputCP(), 936u);
  EXPECT_EQ(GetConsoleCP(), 936u);
  ASSERT_NE(SetConsoleOutputCP(850), 0);
  EXPECT_EQ(testing::InterruptChildWhenReady(L"ConsoleSessionTest.Child", kChildVariable, name),
            static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
  EXPECT_EQ(GetConsoleOutputCP(), 850u);
}

TEST(WorkbookPatternsTest, NamesMatchByTheirLongNamesLetterCaseIgnored) {
  struct Case {
    const wchar_t* pattern;
    const wchar_t* name;
    bool matches;
  } cases[] = {
      {L"*.xlsx", L"周报.XLSX", true}, {L"*.xls", L"book.xlsx", false},
      {L"*.xls", L"book.xls", true},   {L"?.xlsx", L"a.xlsx", true},
      {L"?.xlsx", L"ab.xlsx", false},  {L"*", L"anything", true},
      {L"a*b*c", L"aXbYbZc", true},    {L"a*b*c", L"aXbYcZ", false},
      {L"**.xlsx", L".xlsx", true},    {L"week?", L"week", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesFilePattern(c.pattern, c.name), c.matches) << static_cast<int>(c.matches);
  }
}

}  // namespace
}  // namespace everysheet::cli
