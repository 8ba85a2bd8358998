#include "batch/cell_name.h"

#include <gtest/gtest.h>

#include <string>

#include "util/error.h"

namespace everysheet {
namespace {

TEST(CellNameTest, Decodes) {
  const std::pair<std::string, CellAddress> cases[] = {
      {"A10", {10, 1}},  {"B2", {2, 2}},     {"AB5", {5, 28}},     {"Z1", {1, 26}},
      {"AA1", {1, 27}},  {"ZZ3", {3, 702}},  {"ABC12", {12, 731}}, {"XFD1048576", {1048576, 16384}},
      {"A010", {10, 1}}, {"A0X1F", {31, 1}}, {"A0", {0, 1}},  // range checks are the application's
  };
  for (const auto& [name, address] : cases) EXPECT_EQ(DecodeCellName(name), address) << name;
}

TEST(CellNameTest, RejectsWithExactMessages) {
  const std::pair<std::string, std::string> cases[] = {
      {"A1B", "'1B' 不是一个有效的整形值"},      {"A10 ", "'10 ' 不是一个有效的整形值"},
      {"A", "'' 不是一个有效的整形值"},  // no digit at all
      {"", "'' 不是一个有效的整形值"},           {"B$1", "'B$1' 不是一个有效的单元格名"},
      {"$A$1", "'$A$1' 不是一个有效的单元格名"}, {"10", "'10' 不是一个有效的单元格名"},
      {"A-1", "'A-1' 不是一个有效的单元格名"},   {"一1", "'一1' 不是一个有效的单元格名"},
  };
  for (const auto& [name, message] : cases) {
    try {
      DecodeCellName(name);
      ADD_FAILURE() << "no error for '" << name << "'";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), message) << name;
    }
  }
}

TEST(CellNameTest, HugeColumnsStayOutOfRange) {
  EXPECT_EQ(DecodeCellName("ZZZZZZZZZZZZ1").column, INT32_MAX);
}

TEST(CellNameTest, NamesCells) {
  EXPECT_EQ(CellNameOf({10, 1}), "A10");
  EXPECT_EQ(CellNameOf({5, 28}), "AB5");
  EXPECT_EQ(CellNameOf({1, 702}), "ZZ1");
  EXPECT_EQ(CellNameOf({7, 16384}), "XFD7");
}

}  // namespace
}  // namespace everysheet
