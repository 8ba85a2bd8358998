#include "desktop/undo_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "util/error.h"

namespace everysheet {
namespace {
namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void Write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Writes beyond |limit| bytes fail with EFBIG while this lives, for root too.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &previous_);
    signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = previous_;
    lower.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, signal_);
  }

 private:
  rlimit previous_{};
  void (*signal_)(int);
};

class UndoStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("undo_store_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "work");
    workbook_ = root_ / "work" / "周报.xlsx";
  }
  void TearDown() override { fs::remove_all(root_); }

  // A run as the window makes it: the recorder hears the save that replaces |before| by
  // |after|.
  std::optional<UndoEntry> SavedRun(UndoStore& store, const std::string& before,
                                    const std::string& after) {
    Write(workbook_, before);
    UndoRecorder recorder(store);
    recorder.BeforeSave(workbook_.string());
    Write(workbook_, after);
    recorder.AfterSave(workbook_.string());
    EXPECT_EQ(recorder.problem(), "");
    return recorder.entry();
  }

  fs::path root_, workbook_;
};

TEST_F(UndoStoreTest, PutsTheOriginalBytesBackWhenTheWorkbookIsAsTheRunLeftIt) {
  UndoStore store((root_ / "undo").string());
  const std::string original(70000, 'o');
  const std::optional<UndoEntry> entry = SavedRun(store, original, "written by the run");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->workbook, fs::canonical(workbook_).string());
  EXPECT_EQ(entry->before.size, original.size());
  EXPECT_EQ(store.Entries().size(), 1u);

  store.Restore(*entry);
  EXPECT_EQ(Read(workbook_), original);
  EXPECT_TRUE(store.Entries().empty()) << "the entry is used up";
  EXPECT_TRUE(fs::is_empty(root_ / "undo"));
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "work"), fs::directory_iterator()), 1)
      << "no temporary file left beside the workbook";
}

TEST_F(UndoStoreTest, RefusesWhenTheWorkbookChangedSinceAndKeepsTheCopy) {
  UndoStore store((root_ / "undo").string());
  const std::optional<UndoEntry> entry = SavedRun(store, "original", "run");
  ASSERT_TRUE(entry);
  const std::string changed =
      "run"
      " and then the user's own edits";
  const std::string same_size = "RUN";
  const std::string workbook = fs::canonical(workbook_).string();
  for (const std::string& later : {changed, same_size}) {
    Write(workbook_, later);
    try {
      store.Restore(*entry);
      ADD_FAILURE() << "restored over " << later;
    } catch (const Error& error) {
      EXPECT_EQ(
          std::string(error.what()),
          "工作簿 '" + workbook + "' 在上次运行之后又被改动过，撤销会丢掉这些改动，所以没有撤销");
    }
    EXPECT_EQ(Read(workbook_), later);
  }
  fs::remove(workbook_);
  EXPECT_THROW(
      {
        try {
          store.Restore(*entry);
        } catch (const Error& error) {
          EXPECT_EQ(std::string(error.what()), "找不到工作簿 '" + workbook + "'，无法撤销");
          throw;
        }
      },
      Error);
  // Back as the run left it: now the undo goes through.
  Write(workbook_, "run");
  store.Restore(*entry);
  EXPECT_EQ(Read(workbook_), "original");
}

TEST_F(UndoStoreTest, AFailedRestoreLosesNeitherTheWorkbookNorTheCopy) {
  UndoStore store((root_ / "undo").string());
  const std::string original(64 * 1024, 'o');
  const std::optional<UndoEntry> entry = SavedRun(store, original, "run");
  ASSERT_TRUE(entry);
  {
    const FileSizeLimit limit(8 * 1024);
    try {
      store.Restore(*entry);
      ADD_FAILURE() << "the restore did not fail";
    } catch (const Error& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with("无法撤销：无法保存工作簿 '周报.xlsx'："))
          << error.what();
    }
  }
  EXPECT_EQ(Read(workbook_), "run");
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "work"), fs::directory_iterator()), 1);
  ASSERT_EQ(store.Entries().size(), 1u);
  store.Restore(store.Entries().front());
  EXPECT_EQ(Read(workbook_), original);

  // A kept copy that is damaged is never written back.
  const std::optional<UndoEntry> second = SavedRun(store, "original", "run");
  ASSERT_TRUE(second);
  Write(root_ / "undo" / (second->id + ".copy"), "originaX");
  EXPECT_THROW(store.Restore(*second), Error);
  EXPECT_EQ(Read(workbook_), "run");
}

TEST_F(UndoStoreTest, RefusesWhileAnOfficeProgramHasTheWorkbookOpen) {
  UndoStore store((root_ / "undo").string());
  const std::optional<UndoEntry> entry = SavedRun(store, "original", "run");
  ASSERT_TRUE(entry);
  for (const std::string lock : {"~$周报.xlsx", ".~lock.周报.xlsx#"}) {
    SCOPED_TRACE(lock);
    Write(root_ / "work" / lock, "owner");
    try {
      store.Restore(*entry);
      ADD_FAILURE() << "restored beside " << lock;
    } catch (const Error& error) {
      EXPECT_EQ(std::string(error.what()),
                "工作簿 '周报.xlsx' 正被其他程序打开（" + lock + "），请先关闭它");
    }
    EXPECT_EQ(Read(workbook_), "run");
    EXPECT_EQ(store.Entries().size(), 1u);
    fs::remove(root_ / "work" / lock);
  }
  store.Restore(*entry);
  EXPECT_EQ(Read(workbook_), "original");
}

// The name NewId gives a copy kept by process |pid| at |when|.
std::string IdOf(std::time_t when, pid_t pid) {
  std::tm utc{};
  gmtime_r(&when, &utc);
  char id[64];
  std::snprintf(id, sizeof id, "%04d%02d%02dT%02d%02d%02d.000-%d-0", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(pid));
  return id;
}

TEST_F(UndoStoreTest, TheNextCopyRemovesWhatAnEndedProgramLeftAndNothingElse) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);  // its process id names no process now
  const std::time_t now = std::time(nullptr);
  const std::string ended = IdOf(now, child);
  const std::string finished = IdOf(now - 60, child);
  const std::string running = IdOf(now, ::getpid());
  const std::string long_ago = IdOf(now - 3 * 24 * 60 * 60, ::getpid());
  struct Case {
    std::string name;
    bool stays;
  };
  const Case cases[] = {
      {ended + ".pending", false},
      {"." + ended + ".pending.everysheet-Ab12Cd", false},  // the pending copy's temporary
      {ended + ".copy", false},                             // its entry was never written
      {ended + ".entry.tmp", false},
      {long_ago + ".pending", false},  // older than any save, whatever its process id names now
      {finished + ".copy", true},      // a finished entry, made by a program that has ended
      {finished + ".entry", true},
      {running + ".pending", true},  // a program still at work
      {running + ".copy", true},
      {"notes.pending", true},  // not a name the store gives
      {"notes.txt", true},
  };
  const fs::path folder = root_ / "undo";
  fs::create_directories(folder);
  std::set<std::string> expected;
  for (const Case& c : cases) {
    Write(folder / c.name, "x");
    if (c.stays) expected.insert(c.name);
  }
  UndoStore store(folder.string());
  const std::optional<UndoEntry> entry = SavedRun(store, "original", "run");
  ASSERT_TRUE(entry);
  expected.insert({entry->id + ".copy", entry->id + ".entry"});
  std::set<std::string> names;
  for (const auto& file : fs::directory_iterator(folder)) {
    names.insert(file.path().filename().string());
  }
  EXPECT_EQ(names, expected);
}

TEST_F(UndoStoreTest, StaysWithinItsLimitsOldestFirst) {
  UndoStore store((root_ / "undo").string(), UndoLimits{3, 25});
  std::vector<std::string> ids;
  for (int run = 0; run < 5; ++run) {
    ids.push_back(SavedRun(store, "before " + std::to_string(run), "after")->id);
  }
  std::vector<std::string> kept;
  for (const UndoEntry& entry : store.Entries()) kept.push_back(entry.id);
  EXPECT_EQ(kept, (std::vector<std::string>{ids[2], ids[3], ids[4]}));

  // Bytes: 20 more than the three copies of 8 is over 25: the new copy alone stays.
  const std::string big_id = SavedRun(store, std::string(20, 'x'), "after")->id;
  ASSERT_EQ(store.Entries().size(), 1u);
  EXPECT_EQ(store.Entries().front().id, big_id);

  // A workbook larger than the whole store is not kept, and the recorder says why.
  Write(workbook_, std::string(26, 'x'));
  UndoRecorder recorder(store);
  recorder.BeforeSave(workbook_.string());
  recorder.AfterSave(workbook_.string());
  EXPECT_FALSE(recorder.entry());
  EXPECT_EQ(recorder.problem(), "工作簿有 1 MB，超过了撤销能保留的 1 MB");
  EXPECT_EQ(store.Entries().size(), 1u);

  // A save that fails leaves nothing behind.
  Write(workbook_, "small");
  recorder.BeforeSave(workbook_.string());
  recorder.SaveFailed(workbook_.string());
  EXPECT_FALSE(recorder.entry());
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "undo"), fs::directory_iterator()), 2);
}

TEST_F(UndoStoreTest, DefaultFolderFollowsXdg) {
  const char* saved_state = std::getenv("XDG_STATE_HOME");
  const std::string saved = saved_state ? saved_state : "";
  setenv("XDG_STATE_HOME", "/srv/state", 1);
  EXPECT_EQ(UndoStore::DefaultFolder(), "/srv/state/everysheet/undo");
  setenv("XDG_STATE_HOME", "relative/not/allowed", 1);
  setenv("HOME", "/home/office", 1);
  EXPECT_EQ(UndoStore::DefaultFolder(), "/home/office/.local/state/everysheet/undo");
  if (saved_state) {
    setenv("XDG_STATE_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_STATE_HOME");
  }
}

}  // namespace
}  // namespace everysheet
