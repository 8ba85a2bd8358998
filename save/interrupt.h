// Ending the program cleanly on the signals a user sends (SIGINT, SIGTERM, SIGHUP, SIGQUIT):
// a save that had to write a named temporary file (file systems without unnamed ones) removes
// it, then the program ends by the signal as it would have without the handler.
#pragma once

namespace everysheet {

// Installs the handlers. Call once, early in main(), before any thread starts.
void InstallInterruptHandlers();

// Held by an engine that drives another program (Excel, on Windows) for as long as that program
// must be told to quit. Meanwhile the first console event does not end this program at once: it
// asks the run to stop (InterruptRequested()), and the program ends once every such engine has
// let go (it has quit its program), or after a while; a second event ends it at once. Where the
// user's signals end the program at once (POSIX systems), nothing changes.
class OrderlyEnd {
 public:
  OrderlyEnd();
  ~OrderlyEnd();
  OrderlyEnd(const OrderlyEnd&) = delete;
  OrderlyEnd& operator=(const OrderlyEnd&) = delete;
};

// Whether the user has asked the program to end while an OrderlyEnd was held; a run then stops
// at its next step.
bool InterruptRequested();

namespace save_internal {

// The one named temporary file a save may have at a time: the folder's descriptor and the
// name in it. Set before the file is made, cleared once it is gone or renamed. Used by the
// handlers only; async-signal-safe.
void SetPendingTemporary(int directory_fd, const char* name);
void ClearPendingTemporary();

}  // namespace save_internal
}  // namespace everysheet
