// What a saved workbook keeps of the file it replaces on Windows, besides its content: the
// attributes, the creation time, the permissions given to the file itself (not those it
// inherits from its folder, which the new file inherits as well) and the named streams (such as
// the mark of a file downloaded from the internet, which Office reads).
#pragma once

#include <windows.h>

#include <string>

namespace everysheet {

// Gives the file |to| (open with GENERIC_WRITE and WRITE_DAC, at |to_path|) what the file
// |from| (open for reading, at |from_path|) has of the above. What cannot be copied (a file
// system without streams or permissions) is left out, as the system's own replace does.
void CopyFileMetadata(HANDLE from, const std::wstring& from_path, HANDLE to,
                      const std::wstring& to_path);

}  // namespace everysheet
