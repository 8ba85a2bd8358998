#include "save/workbook_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "save/interrupt.h"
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
using testing::ReadFile;
using testing::WriteFile;
using testing::Writes;

class WorkbookFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = FreshTestFolder("everysheet-save");
    folder_ = root_ / "folder";
    fs::create_directories(folder_);
    book_ = folder_ / "book.xlsx";
    WriteFile(book_, "old content");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  fs::path folder_;
  fs::path book_;
};

TEST_F(WorkbookFileTest, ReplacesTheWorkbookLeavingNothingElseWithEitherKindOfTemporaryFile) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    WriteFile(book_, "old content");
    fs::permissions(book_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    WorkbookFile file(book_, "book.xlsx", {.unnamed_temporary = unnamed});
    EXPECT_EQ(Content(file), "old content");
    std::string read_back;
    file.Replace(Writes("new, longer content"), [&](NewWorkbookContent& saved) {
      read_back.resize(saved.Size());
      saved.ReadAt(0, read_back.data(), read_back.size());
      // Nothing under any other name while the save goes on (the named kind aside).
      if (unnamed) {
        EXPECT_EQ(FileNames(folder_), std::set<std::string>{"book.xlsx"});
      }
    });
    EXPECT_EQ(read_back, "new, longer content");
    EXPECT_EQ(ReadFile(book_), "new, longer content");
    EXPECT_EQ(Content(file), "new, longer content");  // the object goes on with the saved file
    EXPECT_EQ(FileNames(folder_), std::set<std::string>{"book.xlsx"});
    EXPECT_EQ(fs::status(book_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A second save from the same object: it holds the saved file, so that one is unchanged.
    file.Replace(Writes("third"), {});
    EXPECT_EQ(ReadFile(book_), "third");
  }
}

TEST_F(WorkbookFileTest, AFailedSaveLeavesTheWorkbookAndNoFile) {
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
       "无法保存工作簿 'book.xlsx'：写入新的工作簿时出错（xl/worksheets/sheet1.xml）"},
      {"check", Writes("new"), [](NewWorkbookContent&) { throw Error("读回的内容不对"); },
       "无法保存工作簿 'book.xlsx'：读回的内容不对"},
  };
  for (const Case& c : cases) {
    for (const bool unnamed : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (unnamed ? " unnamed" : " named"));
      WorkbookFile file(book_, "book.xlsx", {.unnamed_temporary = unnamed});
      EXPECT_EQ(ErrorOf([&] { file.Replace(c.write, c.check); }), c.message);
      EXPECT_EQ(ReadFile(book_), "old content");
      EXPECT_EQ(FileNames(folder_), std::set<std::string>{"book.xlsx"});
    }
  }
}

TEST_F(WorkbookFileTest, AWorkbookChangedSinceItWasReadIsNotReplaced) {
  const std::string changed =
      "工作簿 'book.xlsx' 在读取之后被其他程序改动过，为了不覆盖那些改动，没有保存；请重新运行";
  struct Case {
    const char* name;
    std::function<void()> change;  // what another program does during the run
    std::string message;
    std::set<std::string> files;
    std::string left;  // the workbook's content afterwards
  };
  const fs::path other = folder_ / "other.xlsx";
  const Case cases[] = {
      {"appended to",
       [&] { std::ofstream(book_, std::ios::binary | std::ios::app) << " and more"; },
       changed,
       {"book.xlsx"},
       "old content and more"},
      {"rewritten with the same size",
       [&] {
         std::fstream out(book_, std::ios::binary | std::ios::in | std::ios::out);
         out << "OLD";
       },
       changed,
       {"book.xlsx"},
       "OLD content"},
      {"replaced by a new version",
       [&] {
         WriteFile(other, "newer version");
         fs::rename(other, book_);
       },
       changed,
       {"book.xlsx"},
       "newer version"},
      {"replaced by a copy alike to the byte",
       [&] {
         WriteFile(other, "old content");
         fs::rename(other, book_);
       },
       changed,
       {"book.xlsx"},
       "old content"},
      {"removed",
       [&] { fs::remove(book_); },
       "工作簿 'book.xlsx' 在读取之后被移走或删除了，没有保存",
       {},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(book_, "old content");
    fs::last_write_time(book_, fs::last_write_time(book_) - std::chrono::seconds(10));
    WorkbookFile file(book_, "book.xlsx");
    c.change();
    EXPECT_EQ(ErrorOf([&] { file.Replace(Writes("edited"), {}); }), c.message);
    EXPECT_EQ(FileNames(folder_), c.files);
    if (!c.files.empty()) {
      EXPECT_EQ(ReadFile(book_), c.left);
    }
  }
}

TEST_F(WorkbookFileTest, TheSaveGoesIntoTheFolderThatWasOpened) {
  WorkbookFile file(book_, "book.xlsx");
  // The folder is moved away and another one holding a workbook of the same name takes its
  // place.
  fs::rename(folder_, root_ / "moved");
  fs::create_directories(folder_);
  WriteFile(book_, "someone else's workbook");
  file.Replace(Writes("edited"), {});
  EXPECT_EQ(ReadFile(root_ / "moved" / "book.xlsx"), "edited");
  EXPECT_EQ(ReadFile(book_), "someone else's workbook");
  EXPECT_EQ(FileNames(root_ / "moved"), std::set<std::string>{"book.xlsx"});
  EXPECT_EQ(FileNames(folder_), std::set<std::string>{"book.xlsx"});
}

TEST_F(WorkbookFileTest, RunsOnTheSameWorkbookExcludeEachOther) {
  const std::string busy = "工作簿 'book.xlsx' 正被另一个 everysheet 编辑，请等它结束后再试";
  auto first = std::make_unique<WorkbookFile>(book_, "book.xlsx");
  EXPECT_EQ(ErrorOf([&] { WorkbookFile(book_, "book.xlsx", {.lock_wait = milliseconds(100)}); }),
            busy);
  // Through a symbolic link it is the same workbook.
  fs::create_symlink("book.xlsx", folder_ / "link.xlsx");
  EXPECT_EQ(ErrorOf([&] {
              WorkbookFile(folder_ / "link.xlsx", "book.xlsx", {.lock_wait = milliseconds(100)});
            }),
            busy);
  // Another workbook in the same folder is free.
  WriteFile(folder_ / "other.xlsx", "x");
  WorkbookFile other(folder_ / "other.xlsx", "other.xlsx", {.lock_wait = milliseconds(0)});

  // A run that waits gets the workbook once the first has saved and ended, and reads what the
  // first one saved: its own save then replaces that, not the version before.
  std::string second_read;
  std::thread second([&] {
    WorkbookFile file(book_, "book.xlsx", {.lock_wait = milliseconds(10'000)});
    second_read = Content(file);
    file.Replace(Writes(second_read + " B"), {});
  });
  std::this_thread::sleep_for(milliseconds(200));
  first->Replace(Writes("old content A"), {});
  std::this_thread::sleep_for(milliseconds(200));  // the saved file stays locked, too
  EXPECT_EQ(ReadFile(book_), "old content A");
  first.reset();
  second.join();
  EXPECT_EQ(second_read, "old content A");
  EXPECT_EQ(ReadFile(book_), "old content A B");
}

TEST_F(WorkbookFileTest, NamesOfTheLongestLengthSave) {
  // 255 bytes: 83 Chinese characters and ".xlsx" would not leave room for a longer name.
  std::string name;
  for (int i = 0; i < 83; ++i) name += "表";
  name += "x.xlsx";
  ASSERT_EQ(name.size(), 255u);
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    WriteFile(folder_ / name, "old");
    WorkbookFile file(folder_ / name, name, {.unnamed_temporary = unnamed});
    file.Replace(Writes("new"), {});
    EXPECT_EQ(ReadFile(folder_ / name), "new");
    EXPECT_EQ(FileNames(folder_), (std::set<std::string>{"book.xlsx", name}));
  }
}

TEST_F(WorkbookFileTest, ASignalMidSaveEndsTheProgramAndLeavesNoFile) {
  for (const bool unnamed : {true, false}) {
    for (const int sent : {SIGTERM, SIGINT, SIGHUP}) {
      SCOPED_TRACE(std::string(unnamed ? "unnamed " : "named ") + std::to_string(sent));
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        InstallInterruptHandlers();
        WorkbookFile file(book_, "book.xlsx", {.unnamed_temporary = unnamed});
        file.Replace(
            [&](NewWorkbookContent& out) {
              out.WriteAt(0, "half", 4);
              ::kill(::getpid(), sent);
            },
            {});
        ::_exit(0);  // not reached: the signal ends the program
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sent) << status;
      EXPECT_EQ(ReadFile(book_), "old content");
      EXPECT_EQ(FileNames(folder_), std::set<std::string>{"book.xlsx"});
    }
  }
}

TEST_F(WorkbookFileTest, ASaveRemovesWhatAKilledSaveLeftAndNothingElse) {
  WriteFile(folder_ / ".~es0123456789ab", "left by a save killed between link and rename");
  WriteFile(folder_ / ".~esfedcba987654", "another save's, still going on");
  WriteFile(folder_ / ".~es-not-ours", "a user's");
  const int live = ::open((folder_ / ".~esfedcba987654").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  WorkbookFile file(book_, "book.xlsx");
  file.Replace(Writes("new"), {});
  ::close(live);
  EXPECT_EQ(FileNames(folder_),
            (std::set<std::string>{"book.xlsx", ".~esfedcba987654", ".~es-not-ours"}));
}

// A small file system of its own, to fill (root only).
class FullDiskTest : public WorkbookFileTest {
 protected:
  void SetUp() override {
    WorkbookFileTest::SetUp();
    disk_ = root_ / "disk";
    fs::create_directories(disk_);
    if (::mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "cannot mount a small file system here";
    }
    mounted_ = true;
    WriteFile(disk_ / "book.xlsx", "old content");
  }
  void TearDown() override {
    if (mounted_) ::umount(disk_.c_str());
    WorkbookFileTest::TearDown();
  }
  fs::path disk_;
  bool mounted_ = false;
};

TEST_F(FullDiskTest, AFullDiskIsNamedWhateverTheWriterMakesOfIt) {
  const std::string big(1 << 20, 'x');
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    WorkbookFile file(disk_ / "book.xlsx", "book.xlsx", {.unnamed_temporary = unnamed});
    const auto write = [&](NewWorkbookContent& out) {
      try {
        out.WriteAt(0, big.data(), big.size());
      } catch (const Error&) {
        throw Error("写入新的工作簿时出错（xl/worksheets/sheet1.xml）");  // as a zip writer does
      }
    };
    EXPECT_EQ(ErrorOf([&] { file.Replace(write, {}); }), "无法保存工作簿 'book.xlsx'：磁盘已满");
    EXPECT_EQ(ReadFile(disk_ / "book.xlsx"), "old content");
    EXPECT_EQ(FileNames(disk_), std::set<std::string>{"book.xlsx"});
  }
}

}  // namespace
}  // namespace everysheet
