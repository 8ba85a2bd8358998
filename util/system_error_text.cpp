#include "util/system_error_text.h"

#include <cerrno>
#include <cstring>

namespace everysheet {

std::string SystemErrorText(int64_t error) {
  switch (error) {
    case ENOSPC:
      return "磁盘已满";
    case EDQUOT:
      return "超出了磁盘配额";
    case EACCES:
    case EPERM:
      return "没有写入权限";
    case EROFS:
      return "所在的文件系统是只读的";
    case EIO:
      return "磁盘读写出错";
    case ENAMETOOLONG:
      return "文件名太长";
    case ENOENT:
      return "文件或文件夹不存在";
    case ENOTDIR:
      return "路径中有一项不是文件夹";
    case EISDIR:
      return "这是一个文件夹";
    case ELOOP:
      return "符号链接太多";
    case EFBIG:
      return "文件太大";
    case EMFILE:
    case ENFILE:
      return "打开的文件太多";
    case ENOMEM:
      return "内存不足";
    case EBUSY:
    case ETXTBSY:
      return "文件正在使用中";
    default:
      return std::strerror(static_cast<int>(error));
  }
}

}  // namespace everysheet
