// The Win32 window's thread for work done elsewhere: posted tasks go through a message-only
// window, and a wait keeps painting, timers and posted messages going while the user's input
// stays queued.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

#include "desktop/background_application.h"

namespace everysheet::win32 {

class Win32WindowThread final : public WindowThread {
 public:
  // Made on the thread whose messages it handles.
  Win32WindowThread();
  ~Win32WindowThread() override;
  Win32WindowThread(const Win32WindowThread&) = delete;
  Win32WindowThread& operator=(const Win32WindowThread&) = delete;

  void Post(std::function<void()> task) override;
  void WaitUntil(const std::function<bool()>& done) override;

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void RunPosted();

  HWND window_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace everysheet::win32
