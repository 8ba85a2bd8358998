/*
 * Throws one exception per kind and compares the message of the Error that RethrowInWorkbook turns
 * it into.
 */
#include "util/error.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>

namespace everysheet {
namespace {

// Each kind of failure found deep down reaches the user with one text, the workbook named.
TEST(RethrowInWorkbookTest, EachKindGetsItsContext) {
  struct Case {
    std::function<void()> fail;
    const char* message;
  } cases[] = {
      {[] { throw DamagedData("压缩包中的 'a.xml' 已损坏"); },
       "工作簿 'book.xlsx' 已损坏：压缩包中的 'a.xml' 已损坏"},
      {[] { throw OutOfMemory(); }, "内存不足，无法处理工作簿 'book.xlsx'"},
      {[] { throw std::bad_alloc(); }, "内存不足，无法处理工作簿 'book.xlsx'"},
      {[] { throw NotUtf8("部件 'a.xml' "); },
       "无法修改工作簿 'book.xlsx'：部件 'a.xml' 不是 UTF-8 编码"},
      {[] { throw Error("工作表 'S' 已锁定"); }, "工作表 'S' 已锁定"},
  };
  for (const Case& c : cases) {
    try {
      try {
        c.fail();
      } catch (...) {
        // The call is given just the name: the failure itself reaches it as the exception being
        // handled, so it belongs inside a catch block.
        RethrowInWorkbook("book.xlsx");
      }
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.message);
      continue;
    }
    // Reached when nothing was thrown; an exception that is not an Error leaves the test body.
    ADD_FAILURE() << c.message << ": not an Error";
  }
}

}  // namespace
}  // namespace everysheet
