// Copying a file without ever leaving a half-written destination.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace everysheet {

// A complete copy of a file, made in a hidden temporary file beside its destination and flushed
// to the disk, that takes the destination's place only when Commit() is called. Until then the
// destination is untouched; a copy that is not committed is removed with this object.
class StagedFileCopy {
 public:
  // Copies |source|. The copy gets |destination|'s permissions when it exists, |source|'s
  // otherwise. The temporary file's name stays within the longest name a folder takes, however
  // long |destination|'s is. Throws everysheet::Error naming the file that failed, with the
  // system's reason in the user's words; nothing is then left behind.
  StagedFileCopy(const std::string& source, std::string destination);
  ~StagedFileCopy();
  StagedFileCopy(const StagedFileCopy&) = delete;
  StagedFileCopy& operator=(const StagedFileCopy&) = delete;

  // Renames the copy over the destination. Throws everysheet::Error when that fails; the copy
  // then stays where it is, at temporary_path(), until this object goes.
  void Commit();
  // Leaves the copy at temporary_path() for good.
  void Keep() { temporary_.clear(); }

  uint64_t size() const { return size_; }
  // Empty once the copy has been committed or kept.
  const std::string& temporary_path() const { return temporary_; }

 private:
  std::string destination_;
  std::string temporary_;  // empty once committed
  uint64_t size_ = 0;
};

// Copies the file at |source| to |destination| as a StagedFileCopy committed at once:
// |destination| holds either its old content or all of |source|'s, never a mixture.
// |before_rename|, when given, runs after the copy is complete and may throw to call the copy
// off. Throws everysheet::Error naming the file that failed; on any failure |destination| is
// unchanged and no temporary file is left. Returns the number of bytes copied.
uint64_t CopyFileAtomically(const std::string& source, const std::string& destination,
                            const std::function<void()>& before_rename = {});

}  // namespace everysheet
