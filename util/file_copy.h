// Copying a file without ever leaving a half-written destination.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace everysheet {

// Copies the file at |source| to |destination| through a temporary file beside |destination|
// that is flushed to the disk and then renamed over it: |destination| holds either its old
// content or all of |source|'s, never a mixture. The copy gets |destination|'s permissions when
// it exists, |source|'s otherwise. |before_rename|, when given, runs after the copy is complete
// and may throw to call the copy off. Throws everysheet::Error naming the file that failed; on
// any failure |destination| is unchanged and no temporary file is left. Returns the number of
// bytes copied.
uint64_t CopyFileAtomically(const std::string& source, const std::string& destination,
                            const std::function<void()>& before_rename = {});

}  // namespace everysheet
