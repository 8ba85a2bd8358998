#include "cli/backup.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <sstream>

#include "cli/command_line.h"
#include "tests/fakes/fake_application.h"
#include "tests/fakes/test_files.h"

namespace everysheet::cli {
namespace {

namespace fs = std::filesystem;
using everysheet::testing::FakeDisk;
using everysheet::testing::FileNames;
using everysheet::testing::PathOf;
using everysheet::testing::ReadFile;
using everysheet::testing::Utf8;
using everysheet::testing::WriteFile;
using Names = std::set<std::string>;

TEST(BackupNameTest, NumberedAfterTheHighestAndExistingFollowsWhatIsThere) {
  const fs::path folder = everysheet::testing::FreshTestFolder("backup-name");
  const std::string book = Utf8(folder / "b.xlsx");
  const BackupPolicy numbered{BackupControl::kNumbered, "~"};
  const BackupPolicy existing{BackupControl::kExisting, ".bak"};
  EXPECT_EQ(BackupName(book, numbered), book + ".~1~");
  EXPECT_EQ(BackupName(book, existing), book + ".bak");
  // Only FILE.~N~ with N written without leading zeros counts, and only for this FILE.
  for (const char* name : {"b.xlsx.~9~", "b.xlsx.~10~", "b.xlsx.~011~", "b.xlsx.~12x~", "b.xlsx.~~",
                           "a.xlsx.~40~", "b.xlsx.~30", "xb.xlsx.~50~"}) {
    WriteFile(folder / name, "");
  }
  EXPECT_EQ(BackupName(book, numbered), book + ".~11~");
  EXPECT_EQ(BackupName(book, existing), book + ".~11~");
  EXPECT_EQ(BackupName(book, {BackupControl::kSimple, "~"}), book + "~");
  EXPECT_EQ(BackupName(book, {BackupControl::kNone, "~"}), std::nullopt);
}

TEST(ParseBackupControlTest, NamesAndTheirUnambiguousStarts) {
  using enum BackupControl;
  const struct {
    const char* value;
    std::optional<BackupControl> control;  // nothing: refused
  } cases[] = {
      {"none", kNone},     {"off", kNone},           {"no", kNone},           {"simple", kSimple},
      {"never", kSimple},  {"s", kSimple},           {"existing", kExisting}, {"nil", kExisting},
      {"", kExisting},     {"numbered", kNumbered},  {"t", kNumbered},        {"nu", kNumbered},
      {"n", std::nullopt}, {"never2", std::nullopt}, {"T", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseBackupControl(c.value);
    if (c.control) {
      ASSERT_TRUE(std::holds_alternative<BackupControl>(parsed)) << c.value;
      EXPECT_EQ(std::get<BackupControl>(parsed), *c.control) << c.value;
    } else {
      EXPECT_TRUE(std::holds_alternative<BackupControlError>(parsed)) << c.value;
    }
  }
}

// The command line over a fake engine whose workbooks are real files: the backup copies them.
class BackupRunTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = everysheet::testing::FreshTestFolder("backup-run"); }

  std::string Book(const std::string& name, const std::string& bytes) {
    const std::string path = Utf8(folder_ / PathOf(name));
    WriteFile(PathOf(path), bytes);
    disk_->files[path] = {{"S", {{{10, 1}, CellValue::Text("old")}}}};
    return path;
  }

  int Run(std::vector<std::string> arguments) {
    out_.str("");
    err_.str("");
    const Console console{out_, err_, false};
    return RunCommandLine(
        arguments, [this](Engine) { return everysheet::testing::FakeFactory(disk_); }, console);
  }

  fs::path folder_;
  std::shared_ptr<FakeDisk> disk_ = std::make_shared<FakeDisk>();
  std::ostringstream out_, err_;
};

TEST_F(BackupRunTest, ASaveThatFailsOrIsRefusedLeavesEveryFileAsItWas) {
  const std::string book = Book("wb.xlsx", "now");
  WriteFile(PathOf(book + "~"), "before");
  disk_->fault_at = "Save";
  disk_->fault_message = "只能以只读方式打开（文件不可写）";
  EXPECT_EQ(Run({"--backup", "--operation", "append", "--param1", "!", book}), kExitRunFailed);
  EXPECT_EQ(ReadFile(PathOf(book + "~")), "before");
  EXPECT_EQ(FileNames(folder_), (Names{"wb.xlsx", "wb.xlsx~"}));

  disk_->fault_at.clear();
  EXPECT_EQ(Run({"--backup", "--operation", "append", "--param1", "!", book}), kExitSuccess);
  EXPECT_EQ(ReadFile(PathOf(book + "~")), "now");
  // A run that changes no cell saves nothing, so it backs up nothing.
  EXPECT_EQ(Run({"--backup=t", "--operation", "append", book}), kExitSuccess);
  EXPECT_EQ(FileNames(folder_), (Names{"wb.xlsx", "wb.xlsx~"}));
  EXPECT_EQ(Run({"--backup=t", "--operation", "append", "--param1", "!", book}), kExitSuccess);
  EXPECT_EQ(FileNames(folder_), (Names{"wb.xlsx", "wb.xlsx~", "wb.xlsx.~1~"}));
}

TEST_F(BackupRunTest, LongNamesGetABackupUntilTheBackupsNameIsTooLong) {
  // 254 bytes and "~" make the longest name a folder takes; the copy on its way there has a
  // shorter one.
  const std::string longest = std::string(246, 'x') + "周.xlsx";
  const std::string book = Book(longest, "now");
  EXPECT_EQ(Run({"-b", "--operation", "append", "--param1", "!", book}), kExitSuccess)
      << err_.str();
  EXPECT_EQ(ReadFile(PathOf(book + "~")), "now");

  const std::string too_long = Book(std::string(250, 'y') + ".xlsx", "now");
  EXPECT_EQ(Run({"-b", "--operation", "append", "--param1", "!", too_long}), kExitRunFailed);
  EXPECT_EQ(err_.str(), "everysheet-cli: " + too_long + ": 没有保存：无法留下备份 '" + too_long +
                            "~'（文件名太长）\n");
  EXPECT_EQ(disk_->saves_by_path[too_long], 0);
}

TEST_F(BackupRunTest, ABackupThatCannotBeMadeStopsTheSaveInTheUsersWords) {
  const std::string book = Book("wb.xlsx", "now");
  fs::create_directory(book + ".dir");
  EXPECT_EQ(Run({"-S", ".dir", "--operation", "append", "--param1", "!", book}), kExitRunFailed);
  EXPECT_EQ(err_.str(), "everysheet-cli: " + book + ": 没有保存：无法留下备份 '" + book +
                            ".dir'（这是一个文件夹）\n");
  EXPECT_EQ(disk_->saves, 0);
#ifndef _WIN32
  if (::geteuid() != 0) {  // root writes anywhere
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(Run({"-b", "--operation", "append", "--param1", "!", book}), kExitRunFailed);
    EXPECT_EQ(err_.str(), "everysheet-cli: " + book + ": 没有保存：无法留下备份 '" + book +
                              "~'（无法写入文件 '" + book + "~'：没有写入权限）\n");
    fs::permissions(folder_, fs::perms::owner_all);
  }
#endif
}

}  // namespace
}  // namespace everysheet::cli
