// Ending the program cleanly on the signals a user sends (SIGINT, SIGTERM, SIGHUP, SIGQUIT):
// a save that had to write a named temporary file (file systems without unnamed ones) removes
// it, then the program ends by the signal as it would have without the handler.
#pragma once

namespace everysheet {

// Installs the handlers. Call once, early in main(), before any thread starts.
void InstallInterruptHandlers();

namespace save_internal {

// The one named temporary file a save may have at a time: the folder's descriptor and the
// name in it. Set before the file is made, cleared once it is gone or renamed. Used by the
// handlers only; async-signal-safe.
void SetPendingTemporary(int directory_fd, const char* name);
void ClearPendingTemporary();

}  // namespace save_internal
}  // namespace everysheet
