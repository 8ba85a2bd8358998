#include "batch/cell_edit.h"

#include <gtest/gtest.h>

#include <string>

#include "util/error.h"

namespace everysheet {
namespace {

constexpr int kPrepend = static_cast<int>(CellEditKind::PrependText);
constexpr int kAppend = static_cast<int>(CellEditKind::AppendText);
constexpr int kDelete = static_cast<int>(CellEditKind::DeleteText);
constexpr int kReplace = static_cast<int>(CellEditKind::ReplaceText);
constexpr int kUp = static_cast<int>(CellEditKind::CountUp);
constexpr int kDown = static_cast<int>(CellEditKind::CountDown);

struct EditCase {
  int kind;
  std::string old_text, parameter1, parameter2, expected;
};

TEST(CellEditTest, TextOperations) {
  const EditCase cases[] = {
      {kPrepend, "5", "x", "", "x5"},           {kAppend, "5", "0", "", "50"},
      {kPrepend, "", "abc", "", "abc"},         {kAppend, "", "abc", "", "abc"},
      {kPrepend, "old", "", "", "old"},         {kDelete, "Hello hello", "HELLO", "", " "},
      {kDelete, "abc", "zz", "", "abc"},        {kReplace, "ABcab", "ab", "x", "xcx"},
      {kReplace, "第1周", "周", "週", "第1週"},
  };
  for (const auto& c : cases) {
    int64_t counter = 7;
    EXPECT_EQ(ApplyCellEdit(c.kind, c.old_text, c.parameter1, c.parameter2, counter), c.expected)
        << "kind " << c.kind << " on '" << c.old_text << "'";
    EXPECT_EQ(counter, 7) << "text operations leave the counter alone";
  }
}

TEST(CellEditTest, CountingMovesTheCounterAndNeverWraps) {
  int64_t counter = 1;
  EXPECT_EQ(ApplyCellEdit(kUp, "ignored", "第%d周", "", counter), "第1周");
  EXPECT_EQ(ApplyCellEdit(kUp, "", "第%d周", "", counter), "第2周");
  EXPECT_EQ(counter, 3);

  counter = 1;
  std::string texts;
  for (int i = 0; i < 3; ++i) texts += *ApplyCellEdit(kDown, "", "%d,", "", counter);
  EXPECT_EQ(texts, "1,0,-1,");

  // The ends of the range are counted; past them the counter is refused, and stays.
  const struct {
    int kind;
    int64_t start;
    const char* text;
    const char* refusal;
  } ends[] = {
      {kUp, INT32_MAX, "2147483647", "计数 2147483648 超出了整数范围（-2147483648 到 2147483647）"},
      {kDown, INT32_MIN, "-2147483648",
       "计数 -2147483649 超出了整数范围（-2147483648 到 2147483647）"},
  };
  for (const auto& end : ends) {
    counter = end.start;
    EXPECT_EQ(ApplyCellEdit(end.kind, "", "%d", "", counter), end.text);
    const int64_t past = counter;
    try {
      ApplyCellEdit(end.kind, "", "%d", "", counter);
      ADD_FAILURE() << "a counter past " << end.text << " was used";
    } catch (const CountOutOfRange& error) {
      EXPECT_STREQ(error.what(), end.refusal);
    }
    EXPECT_EQ(counter, past);
  }

  // A template without a directive is written as it stands; the counter still moves.
  counter = 5;
  EXPECT_EQ(ApplyCellEdit(kUp, "", "固定", "", counter), "固定");
  EXPECT_EQ(counter, 6);
}

TEST(CellEditTest, BadTemplateFailsWithoutMovingTheCounter) {
  int64_t counter = 5;
  EXPECT_THROW(ApplyCellEdit(kUp, "", "%d-%d", "", counter), Error);
  EXPECT_EQ(counter, 5);
}

// The window's operation list gives its selected index as it is: the index alone, not a name,
// picks the operation.
TEST(CellEditTest, TheListIndexPicksTheOperation) {
  struct Case {
    int index;
    const char* text;
    int64_t counter_after;
  } cases[] = {
      {0, "aAbA", 7},  // prepend Parameter 1
      {1, "AbAa", 7},  // append it
      {2, "b", 7},     // delete it, case ignored
      {3, "zbz", 7},   // replace it by Parameter 2
      {4, "a7", 8},    // count up from the counter
      {5, "a7", 6},    // count down
  };
  for (const Case& c : cases) {
    int64_t counter = 7;
    const std::string parameter1 = c.index >= 4 ? "a%d" : "a";
    EXPECT_EQ(ApplyCellEdit(c.index, "AbA", parameter1, "z", counter), c.text) << c.index;
    EXPECT_EQ(counter, c.counter_after) << c.index;
    EXPECT_EQ(ReadsOldText(c.index), c.index <= 3) << c.index;
  }
}

TEST(CellEditTest, OtherIndexesAreNoOperation) {
  for (int kind : {-1, 6, 100}) {
    int64_t counter = 3;
    EXPECT_EQ(ApplyCellEdit(kind, "old", "p1", "p2", counter), std::nullopt) << kind;
    EXPECT_EQ(counter, 3);
  }
}

}  // namespace
}  // namespace everysheet
