#include "xlsx/xlsx_application.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <set>

#include "batch/batch_run.h"
#include "batch/value_text.h"
#include "tests/fakes/fake_host.h"
#include "tests/fakes/test_files.h"
#include "tests/xlsx/test_package.h"
#include "util/error.h"

namespace everysheet {
namespace {

namespace fs = std::filesystem;
using xlsx::testing::BuildZip;
using xlsx::testing::ReadPackage;
using xlsx::testing::SavedPackage;
using xlsx::testing::WorkbookEntries;

using testing::ErrorOf;
using testing::FakeHost;
using testing::FileNames;
using testing::FreshTestFolder;
using testing::HostFor;
using testing::ReadFile;
using testing::Utf8;
using testing::WriteFile;

// Writes |bytes| over the start of |path| and puts its modification time back as it was, to
// the system's full precision.
void OverwriteKeepingTime(const fs::path& path, const std::string& bytes) {
#ifdef _WIN32
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  FILETIME modified{};
  GetFileTime(file, nullptr, nullptr, &modified);
  DWORD put = 0;
  ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  SetFileTime(file, nullptr, nullptr, &modified);
  CloseHandle(file);
#else
  const auto modified = fs::last_write_time(path);
  {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  fs::last_write_time(path, modified);
#endif
}

class XlsxApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshTestFolder("everysheet-xlsx");
    book_ = dir_ / "book.xlsx";
    bytes_ = BuildZip(WorkbookEntries(
        {{"S",
          R"(<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>v</t></is></c></row></sheetData>)"}},
        {}));
    WriteFile(book_, bytes_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::set<std::string> Files() const { return FileNames(dir_); }

  fs::path dir_;
  fs::path book_;
  std::string bytes_;
};

TEST_F(XlsxApplicationTest, SavesInPlaceKeepingPermissionsAndLeavesNothingBehind) {
  fs::permissions(book_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  auto app = CreateXlsxApplication();
  app->OpenWorkbook(Utf8(book_));
  app->ActivateWorksheet(1);
  EXPECT_EQ(app->ActiveWorksheetName(), "S");
  app->WriteCell(1, 1, "w");
  app->SaveActiveWorkbook();
  EXPECT_EQ(app->ReadCell(1, 1), CellValue::Text("w"));  // goes on from the saved file
  app->Quit();
  EXPECT_EQ(Files(), std::set<std::string>{"book.xlsx"});
#ifndef _WIN32  // Windows files have no modes; the save's own tests check their attributes
  EXPECT_EQ(fs::status(book_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
  auto again = CreateXlsxApplication();
  again->OpenWorkbook(Utf8(book_));
  again->ActivateWorksheet(1);
  EXPECT_EQ(again->ReadCell(1, 1), CellValue::Text("w"));
}

TEST_F(XlsxApplicationTest, SavingThroughASymbolicLinkReplacesTheFileItPointsTo) {
  std::error_code error;
  fs::create_symlink("book.xlsx", dir_ / "link.xlsx", error);
  // Windows lets only some users make symbolic links.
  if (error) GTEST_SKIP() << "no symbolic link here: " << error.message();
  auto app = CreateXlsxApplication();
  app->OpenWorkbook(Utf8(dir_ / "link.xlsx"));
  app->ActivateWorksheet(1);
  app->WriteCell(2, 1, "w");
  app->SaveActiveWorkbook();
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.xlsx"));
  EXPECT_NE(ReadFile(book_), bytes_);
}

TEST_F(XlsxApplicationTest, SaveWithoutChangesLeavesTheFileAsItWas) {
  const auto before = fs::last_write_time(book_);
  auto app = CreateXlsxApplication();
  app->OpenWorkbook(Utf8(book_));
  app->ActivateWorksheet(1);
  app->SaveActiveWorkbook();
  EXPECT_EQ(ReadFile(book_), bytes_);
  EXPECT_EQ(fs::last_write_time(book_), before);
}

TEST_F(XlsxApplicationTest, FailedSaveLeavesTheWorkbookAndNoTemporaryFile) {
  auto app = CreateXlsxApplication();
  app->OpenWorkbook(Utf8(book_));
  app->ActivateWorksheet(1);
  app->WriteCell(1, 1, "w");
  // Damage the worksheet's compressed data behind the engine's back.
  std::string damaged = bytes_;
  const size_t header = damaged.find("xl/worksheets/sheet1.xml");
  ASSERT_NE(header, std::string::npos);
  for (size_t i = header + 30; i < header + 60; ++i) damaged[i] = static_cast<char>(~damaged[i]);
  // Same file, size and modification time: the change time tells (where the system keeps
  // one; elsewhere the save's read-back of what it wrote does).
  OverwriteKeepingTime(book_, damaged);
  const std::string message = ErrorOf([&] { app->SaveActiveWorkbook(); });
#ifdef _WIN32
  EXPECT_TRUE(message.starts_with("无法保存工作簿 'book.xlsx'：")) << message;
#else
  EXPECT_EQ(
      message,
      "工作簿 'book.xlsx' 在读取之后被其他程序改动过，为了不覆盖那些改动，没有保存；请重新运行");
#endif
  EXPECT_EQ(ReadFile(book_), damaged);
  EXPECT_EQ(Files(), std::set<std::string>{"book.xlsx"});
}

TEST_F(XlsxApplicationTest, RefusesAWorkbookThatAnotherProgramHasOpen) {
  for (const std::string lock : {"~$book.xlsx", ".~lock.book.xlsx#"}) {
    WriteFile(dir_ / lock, "owner");
    auto app = CreateXlsxApplication();
    EXPECT_EQ(ErrorOf([&] { app->OpenWorkbook(Utf8(book_)); }),
              "工作簿 'book.xlsx' 正被其他程序打开（" + lock + "），请先关闭它");
    fs::remove(dir_ / lock);
  }
  // The lock may also appear while a run is going on.
  auto app = CreateXlsxApplication();
  app->OpenWorkbook(Utf8(book_));
  app->ActivateWorksheet(1);
  app->WriteCell(1, 1, "w");
  WriteFile(dir_ / "~$book.xlsx", "owner");
  EXPECT_EQ(ErrorOf([&] { app->SaveActiveWorkbook(); }),
            "工作簿 'book.xlsx' 正被其他程序打开（~$book.xlsx），请先关闭它");
  EXPECT_EQ(ReadFile(book_), bytes_);
}

TEST_F(XlsxApplicationTest, NamesTheFileOrCellItCannotUse) {
  auto app = CreateXlsxApplication();
  const std::string missing = Utf8(dir_ / "none.xlsx");
  EXPECT_EQ(ErrorOf([&] { app->OpenWorkbook(missing); }), "找不到工作簿文件 '" + missing + "'");
  EXPECT_EQ(ErrorOf([&] { app->OpenWorkbook(Utf8(dir_)); }),
            "'" + Utf8(dir_) + "' 是文件夹，不是工作簿文件");
#ifndef _WIN32  // a named pipe in a folder is POSIX's
  ASSERT_EQ(::mkfifo((dir_ / "pipe.xlsx").c_str(), 0600), 0);
  EXPECT_EQ(ErrorOf([&] { app->OpenWorkbook(Utf8(dir_ / "pipe.xlsx")); }),
            "'pipe.xlsx' 不是 Excel 工作簿");
#endif
  app->OpenWorkbook(Utf8(book_));
  EXPECT_EQ(ErrorOf([&] { app->ActivateWorksheet(2); }), "工作簿 'book.xlsx' 中没有第 2 个工作表");
  app->ActivateWorksheet(1);
  EXPECT_EQ(ErrorOf([&] { app->ReadCell(0, 1); }),
            "工作表 'S' 没有单元格 A0（行号从 1 到 1048576，列从 A 到 XFD）");
  EXPECT_EQ(ErrorOf([&] { app->WriteCell(1048577, 1, "x"); }),
            "工作表 'S' 没有单元格 A1048577（行号从 1 到 1048576，列从 A 到 XFD）");
  EXPECT_EQ(ErrorOf([&] { app->WriteCell(1, 16385, "x"); }),
            "工作表 'S' 没有单元格 XFE1（行号从 1 到 1048576，列从 A 到 XFD）");
}

TEST_F(XlsxApplicationTest, RunsTheBatchEditOverEveryWorksheet) {
  WriteFile(
      book_,
      BuildZip(WorkbookEntries(
          {{"一", "<sheetData/>"},
           {"二", R"(<sheetData><row r="10"><c r="A10" t="s"><v>0</v></c></row></sheetData>)"},
           {"三", R"(<sheetData><row r="10"><c r="A10"><v>3</v></c></row></sheetData>)"}},
          {"<t>旧</t>"})));
  FakeHost count_up = HostFor(Utf8(book_), 4, "第%d周", "1");
  RunBatchEdit(count_up, CreateXlsxApplication);
  EXPECT_EQ(count_up.Notices(), std::vector<std::string>{kCompletionNotice});
  auto app = CreateXlsxApplication();
  app->OpenWorkbook(Utf8(book_));
  for (int32_t k = 1; k <= 3; ++k) {
    app->ActivateWorksheet(k);
    EXPECT_EQ(app->ReadCell(10, 1), CellValue::Text("第" + std::to_string(k) + "周"));
  }
  app->Quit();

  FakeHost prepend = HostFor(Utf8(book_), 0, "x", "");
  RunBatchEdit(prepend, CreateXlsxApplication);
  app->OpenWorkbook(Utf8(book_));
  app->ActivateWorksheet(3);
  EXPECT_EQ(app->ReadCell(10, 1), CellValue::Text("x第3周"));
}

// Parts an edit of one cell per worksheet may change; every other entry must be copied as it was.
bool MayChange(const std::string& name) {
  std::string n = name;
  std::replace(n.begin(), n.end(), '\\', '/');
  return n.find("worksheets/") != std::string::npos ||
         n.find("sharedStrings") != std::string::npos || n.ends_with("workbook.xml") ||
         n.ends_with("workbook.xml.rels") || n == "[Content_Types].xml" ||
         n.find("calcChain") != std::string::npos;
}

TEST(XlsxCorpus, EveryFileEditsCleanlyOrFailsWithAClearMessage) {
  const fs::path corpus = EVERYSHEET_CORPUS_DIR;
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  const fs::path dir = FreshTestFolder("everysheet-corpus");
  int edited = 0;
  for (const auto& file : fs::directory_iterator(corpus)) {
    const std::string name = Utf8(file.path().filename());
    if (name.ends_with(".md") || name.ends_with(".tsv")) continue;
    SCOPED_TRACE(name);
    const fs::path copy = dir / name;
    fs::copy_file(file.path(), copy, fs::copy_options::overwrite_existing);
    // The corpus may be read-only; its copies are the user's to edit.
    fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add);
    const std::string before = ReadFile(copy);
    std::vector<std::string> written;
    auto app = CreateXlsxApplication();
    const std::string message = ErrorOf([&] {
      app->OpenWorkbook(Utf8(copy));
      for (int32_t k = 1; k <= app->WorksheetCount(); ++k) {
        app->ActivateWorksheet(k);
        std::string text;
        try {
          text = CellValueToText(app->ReadCell(10, 1));
        } catch (const Error&) {
          text = "错误";
        }
        written.push_back("改" + text);
        app->WriteCell(10, 1, written.back());
      }
      app->SaveActiveWorkbook();
    });
    app->Quit();
    if (message != "(no error)") {
      EXPECT_FALSE(message.empty());
      EXPECT_EQ(ReadFile(copy), before) << message;
      std::cout << "[ corpus   ] " << name << ": " << message << "\n";
      continue;
    }
    ++edited;
    const SavedPackage old_package = ReadPackage(before);
    const SavedPackage new_package = ReadPackage(ReadFile(copy));
    for (const std::string& entry : old_package.names) {
      if (MayChange(entry)) continue;
      ASSERT_TRUE(new_package.entries.count(entry)) << entry;
      EXPECT_EQ(new_package.entries.at(entry).raw, old_package.entries.at(entry).raw) << entry;
      EXPECT_EQ(new_package.entries.at(entry).crc, old_package.entries.at(entry).crc) << entry;
    }
    auto check = CreateXlsxApplication();
    check->OpenWorkbook(Utf8(copy));
    ASSERT_EQ(check->WorksheetCount(), static_cast<int32_t>(written.size()));
    for (int32_t k = 1; k <= check->WorksheetCount(); ++k) {
      check->ActivateWorksheet(k);
      EXPECT_EQ(check->ReadCell(10, 1), CellValue::Text(written[k - 1])) << k;
    }
  }
  fs::remove_all(dir);
  EXPECT_GT(edited, 0);
}

}  // namespace
}  // namespace everysheet
