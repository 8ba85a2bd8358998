#include "cli/backup.h"

#include "util/error.h"
#include "util/file_copy.h"

namespace everysheet::cli {

void Backup::BeforeSave(const std::string& path) {
  try {
    CopyFileAtomically(path, path + suffix_);
  } catch (const Error& error) {
    throw Error("没有保存：无法留下备份 '" + path + suffix_ + "'（" + error.what() + "）");
  }
}

}  // namespace everysheet::cli
