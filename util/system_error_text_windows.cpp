#include <windows.h>

#include "util/system_error_text.h"
#include "util/system_message.h"

namespace everysheet {

std::string SystemErrorText(int64_t error) {
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "磁盘已满";
    case ERROR_ACCESS_DENIED:
      return "没有写入权限";
    case ERROR_WRITE_PROTECT:
      return "所在的文件系统是只读的";
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
      return "磁盘读写出错";
    case ERROR_FILENAME_EXCED_RANGE:
      return "文件名太长";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "文件或文件夹不存在";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "内存不足";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "文件正在使用中";
    default:
      return SystemMessage(static_cast<uint32_t>(error));
  }
}

}  // namespace everysheet
