#include "batch/preview.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/fakes/fake_application.h"
#include "tests/fakes/fake_host.h"

namespace everysheet {
namespace {

using testing::FakeDisk;
using testing::FakeHost;
using testing::FakeWorksheet;
using Strings = std::vector<std::string>;

constexpr int kAppend = 1, kReplace = 3, kUp = 4, kDown = 5;

std::shared_ptr<FakeDisk> Workbook(std::vector<CellValue> a10) {
  auto book = std::make_shared<FakeDisk>();
  auto& sheets = book->files["book.xlsx"];
  for (size_t i = 0; i < a10.size(); ++i) {
    FakeWorksheet sheet{"第" + std::to_string(i + 1) + "周", {}};
    sheet.cells[{10, 1}] = a10[i];
    sheets.push_back(sheet);
  }
  return book;
}

struct Row {
  std::string worksheet;
  std::optional<std::string> old_text, new_text;
  bool operator==(const DryRunRow& row) const {
    return worksheet == row.worksheet && old_text == row.old_text && new_text == row.new_text;
  }
};

void ExpectRows(const Preview& preview, const std::vector<Row>& expected) {
  ASSERT_EQ(preview.rows.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(expected[i] == preview.rows[i])
        << "row " << i << ": " << preview.rows[i].worksheet << " "
        << preview.rows[i].old_text.value_or("?") << " " << preview.rows[i].new_text.value_or("-");
  }
}

// The typo of a cell name is visible before anything is saved: the number the counting
// template would overwrite is shown beside the new text. Nothing is saved, no notice is shown,
// the host's progress goes as in a run.
TEST(PreviewTest, ShowsWhatTheRunWouldWriteAndSavesNothing) {
  auto book = Workbook({CellValue::Text("a"), CellValue::Text("b")});
  book->files["book.xlsx"][0].cells[{2, 2}] = CellValue::Number(42);
  FakeHost host;
  host.operation = kUp;
  host.parameter1 = "第%d周";
  host.parameter2 = "7";
  host.cell_name = "B2";
  const Preview preview = PreviewBatchEdit(host, testing::FakeFactory(book));
  ExpectRows(preview, {{"第1周", "42", "第7周"}, {"第2周", "", "第8周"}});
  EXPECT_EQ(preview.failure, std::nullopt);
  EXPECT_EQ(preview.notes, Strings{});
  EXPECT_EQ(book->saves, 0);
  EXPECT_EQ(book->quits, 1);
  EXPECT_EQ(book->live_applications, 0);
  EXPECT_EQ(host.events, (Strings{"show(2)", "set(1)", "messages", "set(2)", "messages", "hide"}));
  EXPECT_EQ(host.reads["file"], 1);
  EXPECT_EQ(host.reads["cell"], 1);
}

// A failure is returned with the rows seen up to the worksheet where the run would stop.
TEST(PreviewTest, StopsWhereTheRunWouldFail) {
  auto book = Workbook({CellValue::Text("a"), CellValue::ErrorValue("#N/A"), CellValue::Text("c")});
  FakeHost host;
  host.operation = kAppend;
  host.parameter1 = "!";
  const Preview preview = PreviewBatchEdit(host, testing::FakeFactory(book));
  ExpectRows(preview, {{"第1周", "a", "a!"}, {"第2周", "#N/A", std::nullopt}});
  EXPECT_EQ(preview.failure, "无效的变量类型转换");
  EXPECT_EQ(book->live_applications, 0);

  // Before the first worksheet: no rows.
  book = Workbook({CellValue::Text("a")});
  host.cell_name = "A1B";
  const Preview early = PreviewBatchEdit(host, testing::FakeFactory(book));
  EXPECT_TRUE(early.rows.empty());
  EXPECT_EQ(early.failure, "'1B' 不是一个有效的整形值");
  EXPECT_EQ(book->saves, 0);
}

TEST(PreviewTest, NotesSayWhatLooksUnintended) {
  const std::string no_directive = "里没有 %d：每张工作表都会写入同样的文字";
  const std::string nothing = "这次运行不会改变任何单元格的内容";
  const struct {
    int operation;
    std::string parameter1, parameter2;
    Strings notes;
  } cases[] = {
      {kUp, "第%d周", "1", {}},
      {kDown, "%d", "3", {}},
      {kUp,
       "第％ｄ周",
       "1",
       {"参数1“第％ｄ周”" + no_directive + "（“％”是全角字符，计数要写成半角的 %d）"}},
      {kDown, "周报", "1", {"参数1“周报”" + no_directive}},
      {kUp, "%%", "1", {"参数1“%%”" + no_directive}},
      {kAppend, "", "", {nothing}},
      {kReplace, "zz", "y", {nothing}},
      {kReplace, "A", "a", {nothing}},  // case is ignored: "a" for "a" is no change
      {-1, "x", "", {nothing}},
      {kReplace, "a", "x", {}},
  };
  for (const auto& c : cases) {
    auto book = Workbook({CellValue::Text("a"), CellValue::Text("a")});
    FakeHost host;
    host.operation = c.operation;
    host.parameter1 = c.parameter1;
    host.parameter2 = c.parameter2;
    const Preview preview = PreviewBatchEdit(host, testing::FakeFactory(book));
    EXPECT_EQ(preview.failure, std::nullopt) << c.parameter1;
    EXPECT_EQ(preview.notes, c.notes) << c.operation << " " << c.parameter1;
  }
}

}  // namespace
}  // namespace everysheet
