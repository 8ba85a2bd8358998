// What the user is told a system error means when a file cannot be read or written: the same
// words for every part of the program that touches the user's files (the save, the backup, the
// undo copies).
#pragma once

#include <cstdint>
#include <string>

namespace everysheet {

// The text for |error|, an errno value (on Windows a Win32 error code): Chinese words for the
// errors a user can do something about ("磁盘已满", "没有写入权限", "文件名太长", …), the
// system's own text for the rest.
std::string SystemErrorText(int64_t error);

}  // namespace everysheet
