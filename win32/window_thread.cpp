/*
 * Hands work from other threads to the thread that made the object, and lets that thread wait
 * while its windows keep painting. Post queues a task under the mutex and then posts a message;
 * Procedure finds the object through the window's user data, and RunPosted empties the queue.
 * WaitUntil pumps messages itself, so tasks posted meanwhile run inside the wait.
 */
#include "win32/window_thread.h"

#include <utility>

#include "util/error.h"

namespace everysheet::win32 {
namespace {

constexpr wchar_t kClassName[] = L"EverysheetWindowThread";
constexpr UINT kRunPosted = WM_APP + 1;

}  // namespace

Win32WindowThread::Win32WindowThread() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &Win32WindowThread::Procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kClassName;
  RegisterClassExW(&window_class);  // fails harmlessly when already registered
  window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            window_class.hInstance, this);
  if (window_ == nullptr) throw Error("无法创建窗口的消息队列");
}

Win32WindowThread::~Win32WindowThread() { DestroyWindow(window_); }

void Win32WindowThread::Post(std::function<void()> task) {
  {
    const std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // The task is queued before the message goes out, so the handler finds it. A message whose task
  // an earlier drain already ran finds the queue empty and does nothing.
  PostMessageW(window_, kRunPosted, 0, 0);
}

void Win32WindowThread::RunPosted() {
  for (;;) {
    std::function<void()> task;
    {
      const std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs with the mutex released, so a task may itself call Post.
    task();
  }
}

void Win32WindowThread::WaitUntil(const std::function<bool()>& done) {
  bool quit = false;
  int quit_code = 0;
  while (!done()) {
    MSG message;
    // Everything but input: posted messages and timers, painting, sent messages.
    if (PeekMessageW(&message, nullptr, 0, 0,
                     PM_REMOVE | PM_QS_POSTMESSAGE | PM_QS_PAINT | PM_QS_SENDMESSAGE)) {
      // WM_QUIT is held back until the wait is over, then posted again for the outer message loop.
      if (message.message == WM_QUIT) {
        quit = true;
        quit_code = static_cast<int>(message.wParam);
        continue;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
      continue;
    }
    // There is no timeout: done() is looked at again only after a wake-up, so whatever makes it
    // true must also post a message.
    MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE,
                                QS_POSTMESSAGE | QS_PAINT | QS_TIMER | QS_SENDMESSAGE, 0);
  }
  if (quit) PostQuitMessage(quit_code);
}

LRESULT CALLBACK Win32WindowThread::Procedure(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  if (message == kRunPosted) {
    auto* self = reinterpret_cast<Win32WindowThread*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) self->RunPosted();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace everysheet::win32
