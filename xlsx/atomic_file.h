// Replacing a file by a new version without ever leaving it half written: the new content goes
// into a temporary file beside it, is flushed to the disk and renamed over the old one.
#pragma once

#include <functional>
#include <string>

#include "xlsx/byte_io.h"

namespace everysheet::xlsx {

// Writes the file at |path| anew through |write|, then lets |check| read the new content back
// before it takes the old file's place. The new file keeps the old one's permissions (and
// owner, where allowed). On any failure, |write|'s and |check|'s included, the old file is
// untouched, no temporary file is left and everysheet::Error is thrown with |display_name| in
// its message.
void ReplaceFileAtomically(const std::string& path, const std::string& display_name,
                           const std::function<void(ByteSink&)>& write,
                           const std::function<void(ByteSource&)>& check);

}  // namespace everysheet::xlsx
