// What a WorkbookFile does on Windows only (run under wine in CI): attributes, the kill, and
// the other programs that have the workbook open when it is to be replaced.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "save/interrupt.h"
#include "save/workbook_file.h"
#include "tests/fakes/console_child_windows.h"
#include "tests/fakes/test_files.h"
#include "tests/save/workbook_file_helpers.h"
#include "util/error.h"

namespace everysheet {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

using testing::ConsoleChild;
using testing::ErrorOf;
using testing::FileNames;
using testing::InterruptChildWhenReady;
using testing::ReadFile;
using testing::Utf8;
using testing::WorkbookFileTest;
using testing::WriteFile;
using testing::Writes;

TEST_F(WorkbookFileTest, AReadOnlyWorkbookIsRefused) {
  SetFileAttributesW(book_.c_str(), FILE_ATTRIBUTE_READONLY);
  WorkbookFile file(path_, kName);
  EXPECT_EQ(ErrorOf([&] { file.Replace(Writes("new"), {}); }),
            WorkbookFile::ReadOnlyMessage(kName));
  SetFileAttributesW(book_.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadFile(book_), "old content");
  EXPECT_EQ(FileNames(folder_), std::set<std::string>{kName});
}

// The new file is made hidden; the saved workbook has the attributes the workbook had.
TEST_F(WorkbookFileTest, TheSavedWorkbookHasTheAttributesTheWorkbookHad) {
  constexpr DWORD kSeen = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
  for (const DWORD attributes :
       {DWORD{FILE_ATTRIBUTE_ARCHIVE}, DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
        DWORD{FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE}}) {
    SCOPED_TRACE(attributes);
    ASSERT_TRUE(SetFileAttributesW(book_.c_str(), attributes));
    ASSERT_EQ(GetFileAttributesW(book_.c_str()) & kSeen, attributes);
    WorkbookFile file(path_, kName);
    file.Replace(Writes("new"), {});
    EXPECT_EQ(GetFileAttributesW(book_.c_str()) & kSeen, attributes);
    EXPECT_EQ(ReadFile(book_), "new");
  }
}

// The save a killed run was making: run by the test below as a process of its own, which
// writes half of the new content and is then killed.
constexpr wchar_t kKilledSaveVariable[] = L"EVERYSHEET_KILLED_SAVE";

TEST(WorkbookFileWindowsKilledSave, WritesHalfAndIsKilled) {
  wchar_t book[32768];
  const DWORD length = GetEnvironmentVariableW(kKilledSaveVariable, book, 32768);
  if (length == 0 || length >= 32768) GTEST_SKIP() << "run by the test of a killed save";
  WorkbookFile file(Utf8(fs::path(book)), "周报.xlsx");
  file.Replace(
      [](NewWorkbookContent& out) {
        out.WriteAt(0, "half", 4);
        TerminateProcess(GetCurrentProcess(), 9);
      },
      {});
}

// A run killed while it writes the new content leaves nothing: the file is marked to go with
// its handles until it takes the workbook's place. What a kill in the last moment leaves, the
// next save in the folder removes, but not another save's file, which is held open.
TEST_F(WorkbookFileTest, AKilledSaveLeavesNothingAndDebrisGoesWithTheNextSave) {
  wchar_t self[32768];
  ASSERT_NE(GetModuleFileNameW(nullptr, self, 32768), 0u);
  std::wstring command = L"\"" + std::wstring(self) +
                         L"\" --gtest_filter=WorkbookFileWindowsKilledSave.WritesHalfAndIsKilled";
  ASSERT_TRUE(SetEnvironmentVariableW(kKilledSaveVariable, book_.c_str()));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &child);
  SetEnvironmentVariableW(kKilledSaveVariable, nullptr);
  ASSERT_TRUE(started);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  EXPECT_EQ(code, 9u) << "killed in the middle of the save";
  EXPECT_EQ(ReadFile(book_), "old content");
  EXPECT_EQ(FileNames(folder_), std::set<std::string>{"周报.xlsx"});

  const fs::path debris = folder_ / ".~es0123456789ab";
  const fs::path other_save = folder_ / ".~es0123456789ac";
  const fs::path not_ours = folder_ / ".~es-notes.txt";
  for (const fs::path& path : {debris, other_save, not_ours}) WriteFile(path, "x");
  const HANDLE held = CreateFileW(other_save.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  WorkbookFile file(path_, kName);
  file.Replace(Writes("new"), {});
  EXPECT_EQ(ReadFile(book_), "new");
  CloseHandle(held);
  EXPECT_EQ(FileNames(folder_),
            (std::set<std::string>{"周报.xlsx", ".~es0123456789ac", ".~es-notes.txt"}));
}

// The save a console event ends: run by the test below as a process of its own, in a process
// group of its own, which stops at the given moment of the save, says so and waits for the
// event. The variable holds the moment ("writing" or "replacing"), a '|' and the book.
constexpr wchar_t kInterruptedSaveVariable[] = L"EVERYSHEET_INTERRUPTED_SAVE";

TEST(WorkbookFileWindowsInterruptedSave, StopsAndWaitsForTheEvent) {
  const std::optional<ConsoleChild> child = ConsoleChild::Of(kInterruptedSaveVariable);
  if (!child) GTEST_SKIP() << "run by the test of an interrupted save";
  const std::wstring& text = child->value();
  const size_t bar = text.find(L'|');
  const std::wstring moment = text.substr(0, bar);
  InstallInterruptHandlers();
  const auto stop_at = [&](const wchar_t* here) {
    if (moment == here) {
      child->SayReady();
      Sleep(INFINITE);
    }
  };
  WorkbookFile file(Utf8(fs::path(text.substr(bar + 1))), "周报.xlsx");
  file.Replace(
      [&](NewWorkbookContent& out) {
        out.WriteAt(0, "half", 4);
        stop_at(L"writing");
      },
      {}, [&] { stop_at(L"replacing"); });
}

// Ctrl+C, Ctrl+Break or closing the console during a save: the new content goes, also in the
// moment when it is no longer marked for deletion, the program ends as the console's events
// end it, and the workbook is as it was and free for the next run.
TEST_F(WorkbookFileTest, AConsoleEventMidSaveEndsTheProgramAndLeavesNoFile) {
  for (const wchar_t* moment : {L"writing", L"replacing"}) {
    SCOPED_TRACE(Utf8(fs::path(moment)));
    const DWORD code =
        InterruptChildWhenReady(L"WorkbookFileWindowsInterruptedSave.*", kInterruptedSaveVariable,
                                std::wstring(moment) + L"|" + book_.wstring());
    EXPECT_EQ(code, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
    EXPECT_EQ(ReadFile(book_), "old content");
    EXPECT_EQ(FileNames(folder_), std::set<std::string>{kName});
    EXPECT_EQ(ErrorOf([&] { WorkbookFile(path_, kName, {.lock_wait = milliseconds(0)}); }),
              "(no error)");
  }
}

// Windows renames no file over one that is open: a program reading the workbook when it is to
// be replaced (a virus scanner, another run looking at it) holds the save up for a moment. The
// save waits it out, but checks again each time that the workbook is still the one it read:
// the program may write its own version into it meanwhile. (It writes, then keeps the file open
// a while longer: a program that saves in the instant between the save's last check and its
// rename is overwritten, which no means of Windows prevents.)
TEST_F(WorkbookFileTest, ASaveWaitsOutAReaderButKeepsWhatTheReaderWrites) {
  struct Case {
    const char* name;
    std::function<void()> then;  // what the reader does before it closes the workbook
    std::string message;
    std::string left;
  };
  const Case cases[] = {
      {"only reads", [] {}, "", "new"},
      {"writes its own version",
       [&] {
         // The save holding the workbook for a moment makes the opening wait.
         HANDLE writer = INVALID_HANDLE_VALUE;
         while ((writer = CreateFileW(book_.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) ==
                INVALID_HANDLE_VALUE) {
           Sleep(1);
         }
         DWORD put = 0;
         ::WriteFile(writer, "their version", 13, &put, nullptr);
         CloseHandle(writer);
         std::this_thread::sleep_for(milliseconds(500));
       },
       "工作簿 '周报.xlsx' 在读取之后被其他程序改动过，为了不覆盖那些改动，没有保存；请重新运行",
       "their version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(book_, "old content");
    WorkbookFile file(path_, kName);
    const HANDLE reader = CreateFileW(book_.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::thread other([&] {
      std::this_thread::sleep_for(milliseconds(100));
      c.then();
      CloseHandle(reader);
    });
    const std::string message = ErrorOf([&] { file.Replace(Writes("new"), {}); });
    other.join();
    EXPECT_EQ(message, c.message.empty() ? "(no error)" : c.message);
    EXPECT_EQ(ReadFile(book_), c.left);
    EXPECT_EQ(FileNames(folder_), std::set<std::string>{kName});
  }
}

}  // namespace
}  // namespace everysheet
