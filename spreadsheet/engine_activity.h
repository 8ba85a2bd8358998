// What an engine is busy with during a long call, for a window that tells the user. Engines
// report; whoever makes the call may listen, on the thread that makes it.
#pragma once

#include <functional>

namespace everysheet {

enum class EngineActivity {
  kStartingLibreOffice,  // a private LibreOffice is being started
  kApplicationBusy,      // the office application rejects calls for now (a dialog, starting)
};

using EngineActivityListener = std::function<void(EngineActivity)>;

// Installs |listener| for the reports made on the calling thread while this object lives; the
// listener that was installed before comes back afterwards.
class ScopedEngineActivityListener {
 public:
  explicit ScopedEngineActivityListener(EngineActivityListener listener);
  ~ScopedEngineActivityListener();
  ScopedEngineActivityListener(const ScopedEngineActivityListener&) = delete;
  ScopedEngineActivityListener& operator=(const ScopedEngineActivityListener&) = delete;

 private:
  EngineActivityListener previous_;
};

// Tells the listener of the calling thread, if there is one. Never throws.
void ReportEngineActivity(EngineActivity activity);

}  // namespace everysheet
