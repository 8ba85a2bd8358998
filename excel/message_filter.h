// The thread's answer to an office application that rejects a call because it is busy (a
// dialog is open, it is starting, the user is editing a cell): COM asks the thread's message
// filter whether to try again, and without one the call fails at once.
#pragma once

#include <objidl.h>

namespace everysheet::excel {

// Registers, for as long as it lives, a message filter on the calling thread (a
// single-threaded apartment) that has a call rejected as "retry later" made again every 100 ms
// until BusyLimit() has passed since it was first made, telling
// EngineActivity::kApplicationBusy meanwhile; the filter registered before comes back
// afterwards.
class ScopedMessageFilter {
 public:
  ScopedMessageFilter();
  ~ScopedMessageFilter();
  ScopedMessageFilter(const ScopedMessageFilter&) = delete;
  ScopedMessageFilter& operator=(const ScopedMessageFilter&) = delete;

 private:
  IMessageFilter* previous_ = nullptr;
  bool registered_ = false;
};

}  // namespace everysheet::excel
