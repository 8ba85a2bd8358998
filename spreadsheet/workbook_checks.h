// The checks and messages that do not depend on a workbook's format: what the path names, the
// lock files of office programs, the worksheet asked for, the cell asked for. Every engine
// makes them through these routines, so that the same mistake gets the same text whichever
// engine meets it. Each check throws everysheet::Error with the user's message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace everysheet {

// A workbook file that passed CheckWorkbookFile.
struct WorkbookPath {
  std::string path;          // as the user named it (UTF-8), for messages
  std::string real_path;     // absolute, symbolic links resolved: the file to read and replace
  std::string display_name;  // its file name, for messages
};

// Checks, in this order, that |path| (UTF-8) names something, that it exists, is no folder, is
// a regular file (not a pipe or a device, which would block or never end), can be read, and that
// no office program has it open; returns it resolved.
WorkbookPath CheckWorkbookFile(const std::string& path);

// "工作簿 'NAME' 已加密，请先在 Excel 中去掉密码".
std::string EncryptedWorkbookMessage(const std::string& display_name);

// Throws when a lock file of an office program lies beside the workbook: Excel's "~$NAME",
// LibreOffice's ".~lock.NAME#". Made again just before a save.
void CheckNotOpenElsewhere(const WorkbookPath& file);

// The lock file LibreOffice keeps beside a workbook it has open.
std::string LibreOfficeLockFile(const WorkbookPath& file);

// "'NAME' 不是 Excel 工作簿": for a path that is no regular file, and for content that is no
// workbook an engine can read.
std::string NotAWorkbookMessage(const std::string& display_name);

// Throws unless 1 <= |index| <= |count|.
void CheckWorksheetIndex(const WorkbookPath& file, int32_t index, int32_t count);

// For calls that need an open workbook, or an active worksheet, when there is none.
[[noreturn]] void ThrowNoOpenWorkbook();
[[noreturn]] void ThrowNoActiveWorksheet();

// The rows and columns a worksheet of a format has.
struct SheetLimits {
  int32_t rows;
  int32_t columns;
};
inline constexpr SheetLimits kOoxmlSheetLimits{1048576, 16384};  // .xlsx and OpenDocument
inline constexpr SheetLimits kBiff8SheetLimits{65536, 256};      // .xls

// Throws CellOutsideSheetMessage unless the cell lies on a worksheet of |limits|.
void CheckCellOnSheet(const std::string& sheet_name, int32_t row, int32_t column,
                      SheetLimits limits);
// "工作表 'SHEET' 没有单元格 A0（行号从 1 到 1048576，列从 A 到 XFD）".
std::string CellOutsideSheetMessage(const std::string& sheet_name, int32_t row, int32_t column,
                                    SheetLimits limits);

// Throws unless |text| can go into a cell as it is: UTF-8 (else, with the workbook named
// |display_name|, "无法修改工作簿 'NAME'：要写入<cell>的文本不是 UTF-8 编码": changing the bytes
// would change the user's text behind their back) of at most 32767 characters (UTF-16 code
// units), as many as a cell holds.
void CheckCellText(const std::string& display_name, const std::string& sheet_name, int32_t row,
                   int32_t column, std::string_view text);

}  // namespace everysheet
