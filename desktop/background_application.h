// Keeping a window alive while a spreadsheet application does its slow work: starting, opening
// a workbook, saving it and closing run on a thread of their own while the window's thread
// waits, painting and running its timers but holding back the user's input.
#pragma once

#include <functional>
#include <memory>

#include "desktop/busy_state.h"
#include "spreadsheet/application.h"

namespace everysheet {

// The window's thread, as far as work done on another thread needs it.
class WindowThread {
 public:
  virtual ~WindowThread() = default;
  // Runs |task| on the window's thread soon. May be called from any thread.
  virtual void Post(std::function<void()> task) = 0;
  // Called on the window's thread: returns once |done| gives true, checking it after each
  // posted task. Meanwhile the window repaints and its timers and posted tasks run; the user's
  // input waits until afterwards, as it waits while the window's thread is busy itself.
  virtual void WaitUntil(const std::function<bool()>& done) = 0;
};

// Runs |call| on a thread of its own and waits for it through |window|; rethrows what |call|
// throws. For other slow work of a window than an engine's (putting a kept copy back).
void CallInBackground(WindowThread& window, const std::function<void()>& call);

// Hears, on the window's thread, the step each slow call is at when it begins (a start that
// turns out to start LibreOffice is told again as kStartingLibreOffice) and kIdle when it
// has ended.
using BusyStepListener = std::function<void(BusyStep)>;

// How the engine's thread is run.
struct BackgroundOptions {
  // Every call of the engine is made on its thread, the quick ones too: for engines whose
  // objects belong to the thread that made them (COM automation).
  bool every_call = false;
  // Runs first on the engine's thread; what it returns is released there last (e.g. the
  // thread's COM apartment).
  std::function<std::shared_ptr<void>()> thread_setup;
};

// A factory whose applications are made by |create| on a thread of their own, one thread per
// application, which also makes their OpenWorkbook, SaveActiveWorkbook and Quit calls and
// destroys them; the quick calls of each worksheet are made directly on the caller's thread
// (on the engine's thread with |options|.every_call), one call at a time either way. Failures
// come back as the exceptions the engine threw. |window| must outlive the applications.
ApplicationFactory MakeBackgroundFactory(ApplicationFactory create, WindowThread& window,
                                         BusyStepListener on_step, BackgroundOptions options = {});

}  // namespace everysheet
