// The workbook file on Windows (run under wine in CI): in a folder and under a name that are not
// ASCII, as Windows users' often are.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "save/workbook_file.h"
#include "tests/fakes/test_files.h"
#include "tests/save/workbook_file_helpers.h"
#include "util/error.h"

namespace everysheet {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

using testing::Content;
using testing::ErrorOf;
using testing::FileNames;
using testing::FreshTestFolder;
using testing::PathOf;
using testing::ReadFile;
using testing::Utf8;
using testing::WriteFile;
using testing::Writes;

class WorkbookFileWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = FreshTestFolder("everysheet-save");
    folder_ = root_ / PathOf("工作簿");
    fs::create_directories(folder_);
    book_ = folder_ / PathOf("周报.xlsx");
    name_ = Utf8(book_);
    WriteFile(book_, "old content");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_, folder_, book_;
  std::string name_;
};

TEST_F(WorkbookFileWindowsTest, ReplacesTheWorkbookKeepingItsAttributesAndLeavingNothingElse) {
  SetFileAttributesW(book_.c_str(), FILE_ATTRIBUTE_ARCHIVE);
  WorkbookFile file(name_, "周报.xlsx");
  EXPECT_EQ(Content(file), "old content");
  std::string read_back;
  file.Replace(Writes("new, longer content"), [&](NewWorkbookContent& saved) {
    read_back.resize(saved.Size());
    saved.ReadAt(0, read_back.data(), read_back.size());
  });
  EXPECT_EQ(read_back, "new, longer content");
  EXPECT_EQ(ReadFile(book_), "new, longer content");
  EXPECT_EQ(Content(file), "new, longer content");  // the object goes on with the saved file
  EXPECT_EQ(FileNames(folder_), std::set<std::string>{"周报.xlsx"});
  EXPECT_EQ(GetFileAttributesW(book_.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  file.Replace(Writes("third"), {});
  EXPECT_EQ(ReadFile(book_), "third");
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
TEST_F(WorkbookFileWindowsTest, AKilledSaveLeavesNothingAndDebrisGoesWithTheNextSave) {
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
  WorkbookFile file(name_, "周报.xlsx");
  file.Replace(Writes("new"), {});
  EXPECT_EQ(ReadFile(book_), "new");
  CloseHandle(held);
  EXPECT_EQ(FileNames(folder_),
            (std::set<std::string>{"周报.xlsx", ".~es0123456789ac", ".~es-notes.txt"}));
}

TEST_F(WorkbookFileWindowsTest, AFailedOrRefusedSaveLeavesTheWorkbookAndNoFile) {
  struct Case {
    const char* name;
    std::function<void(NewWorkbookContent&)> write;
    std::function<void(NewWorkbookContent&)> check;
    std::string message;
  };
  const Case cases[] = {
      {"write",
       [](NewWorkbookContent& out) {
         out.WriteAt(0, "half", 4);
         throw Error("写入新的工作簿时出错（xl/worksheets/sheet1.xml）");
       },
       {},
       "无法保存工作簿 '周报.xlsx'：写入新的工作簿时出错（xl/worksheets/sheet1.xml）"},
      {"check", Writes("new"), [](NewWorkbookContent&) { throw Error("读回的内容不对"); },
       "无法保存工作簿 '周报.xlsx'：读回的内容不对"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkbookFile file(name_, "周报.xlsx");
    EXPECT_EQ(ErrorOf([&] { file.Replace(c.write, c.check); }), c.message);
    EXPECT_EQ(ReadFile(book_), "old content");
    EXPECT_EQ(FileNames(folder_), std::set<std::string>{"周报.xlsx"});
  }
  SetFileAttributesW(book_.c_str(), FILE_ATTRIBUTE_READONLY);
  WorkbookFile file(name_, "周报.xlsx");
  EXPECT_EQ(ErrorOf([&] { file.Replace(Writes("new"), {}); }),
            WorkbookFile::ReadOnlyMessage("周报.xlsx"));
  SetFileAttributesW(book_.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadFile(book_), "old content");
}

TEST_F(WorkbookFileWindowsTest, AWorkbookChangedSinceItWasReadIsNotReplaced) {
  const std::string changed =
      "工作簿 '周报.xlsx' 在读取之后被其他程序改动过，为了不覆盖那些改动，没有保存；请重新运行";
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string message;
    std::string left;  // the workbook's content afterwards
  };
  const Case cases[] = {
      {"appended to",
       [&] { std::ofstream(book_, std::ios::binary | std::ios::app) << " and more"; }, changed,
       "old content and more"},
      {"rewritten with the same size",
       [&] {
         std::fstream out(book_, std::ios::binary | std::ios::in | std::ios::out);
         out << "OLD";
       },
       changed, "OLD content"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(book_, "old content");
    WorkbookFile file(name_, "周报.xlsx");
    c.change();
    EXPECT_EQ(ErrorOf([&] { file.Replace(Writes("edited"), {}); }), c.message);
    EXPECT_EQ(FileNames(folder_), std::set<std::string>{"周报.xlsx"});
    EXPECT_EQ(ReadFile(book_), c.left);
  }
}

TEST_F(WorkbookFileWindowsTest, RunsOnTheSameWorkbookExcludeEachOther) {
  const std::string busy = "工作簿 '周报.xlsx' 正被另一个 everysheet 编辑，请等它结束后再试";
  auto first = std::make_unique<WorkbookFile>(name_, "周报.xlsx");
  EXPECT_EQ(ErrorOf([&] { WorkbookFile(name_, "周报.xlsx", {.lock_wait = milliseconds(100)}); }),
            busy);
  WriteFile(folder_ / "other.xlsx", "x");
  WorkbookFile other(Utf8(folder_ / "other.xlsx"), "other.xlsx", {.lock_wait = milliseconds(0)});
  // A run that waits gets the workbook once the first has saved and ended, and reads what the
  // first one saved.
  std::string second_read;
  std::thread second([&] {
    WorkbookFile file(name_, "周报.xlsx", {.lock_wait = milliseconds(10'000)});
    second_read = Content(file);
    file.Replace(Writes(second_read + " B"), {});
  });
  std::this_thread::sleep_for(milliseconds(200));
  first->Replace(Writes("old content A"), {});
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(ReadFile(book_), "old content A");
  first.reset();
  second.join();
  EXPECT_EQ(second_read, "old content A");
  EXPECT_EQ(ReadFile(book_), "old content A B");
}

}  // namespace
}  // namespace everysheet
