// The one exception type of the program, which carries the message the user will read, and the
// kinds of failure that are found deep down and told to the user with their context.
#pragma once

#include <stdexcept>
#include <string>

namespace everysheet {

// Thrown by the core and by every spreadsheet engine when a run cannot go on. what() is the
// user's message (UTF-8), ready to be shown as it stands.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// Data that is not what it must be, found where it is read (a zip directory, a deflate stream,
// an XML part): a damaged file or one made to do harm. what() says what is wrong, e.g.
// "压缩包中的 'xl/workbook.xml' 已损坏".
class DamagedData : public Error {
 public:
  explicit DamagedData(const std::string& detail) : Error(detail) {}
};

// Memory ran out where a library was asked for it (zlib, libdeflate, expat). what() is
// "内存不足". std::bad_alloc is the same failure and is told the same way.
class OutOfMemory : public Error {
 public:
  OutOfMemory() : Error("内存不足") {}
};

// Text that must be UTF-8 and is not: a part in another encoding that would have to change,
// or a text to be written. what() is "<subject>不是 UTF-8 编码", e.g.
// "部件 'xl/sharedStrings.xml' 不是 UTF-8 编码".
class NotUtf8 : public Error {
 public:
  explicit NotUtf8(const std::string& subject) : Error(subject + "不是 UTF-8 编码") {}
};

// Inside a catch block: rethrows the exception being handled, with the workbook named
// |display_name| as its context when it is one of the kinds above or std::bad_alloc:
//   DamagedData  "工作簿 'NAME' 已损坏：<detail>"
//   OutOfMemory  "内存不足，无法处理工作簿 'NAME'"
//   NotUtf8      "无法修改工作簿 'NAME'：<subject>不是 UTF-8 编码"
// Anything else is rethrown as it is.
[[noreturn]] void RethrowInWorkbook(const std::string& display_name);

}  // namespace everysheet
