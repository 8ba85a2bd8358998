// What the tests of Ctrl+C, Ctrl+Break and closing the console on Windows share: this test
// program run again as a child, which gets to the moment under test, says it is ready, and is
// then sent the console's event, as a user at the console would send it.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

namespace everysheet::testing {

// Closes the handle a std::unique_ptr<void, HandleCloser> owns.
struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};

// Runs this test program again as a child that runs only the tests |filter| selects (a
// --gtest_filter pattern), in a process group of its own on a console of this process's own
// (made on the first call: under wine a program started from Linux has a console that takes no
// events). Only the child sees the environment variable |variable|, from which the child's
// ConsoleChild::Of gives it |value|. Once the child says it is ready, the child's group is sent
// Ctrl+Break or, where the console sends no Ctrl+Break (wine), Ctrl+C, and the child has 60 s
// to end. Returns the child's exit code; the handles are closed.
// Reported as failures of the running test, which goes on: a child that is not ready within
// 60 s (it is sent the event all the same), one that ends before it is ready (it is sent none),
// an event that cannot be sent, and a child that does not end in time (it is terminated, with
// exit code 1). Throws std::runtime_error when the console, the event or the child cannot be
// made.
DWORD InterruptChildWhenReady(const std::wstring& filter, const wchar_t* variable,
                              const std::wstring& value);

// The child's side: what InterruptChildWhenReady started it with.
class ConsoleChild {
 public:
  // The child |variable| describes, or std::nullopt in a program not started as one. Lets
  // Ctrl+C through, which a new process group starts out ignoring.
  static std::optional<ConsoleChild> Of(const wchar_t* variable);

  // The |value| the parent gave.
  const std::wstring& value() const { return value_; }
  // Tells the parent that the child is ready for the console's event.
  void SayReady() const;

 private:
  std::unique_ptr<void, HandleCloser> ready_;
  std::wstring value_;
};

}  // namespace everysheet::testing
