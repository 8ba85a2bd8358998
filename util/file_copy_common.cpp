#include "util/file_copy.h"

namespace everysheet {

uint64_t CopyFileAtomically(const std::string& source, const std::string& destination,
                            const std::function<void()>& before_rename) {
  StagedFileCopy copy(source, destination);
  if (before_rename) before_rename();
  copy.Commit();
  return copy.size();
}

}  // namespace everysheet
