#include "spreadsheet/engine_activity.h"

#include <utility>

namespace everysheet {
namespace {

thread_local EngineActivityListener current_listener;

}  // namespace

ScopedEngineActivityListener::ScopedEngineActivityListener(EngineActivityListener listener)
    : previous_(std::exchange(current_listener, std::move(listener))) {}

ScopedEngineActivityListener::~ScopedEngineActivityListener() {
  current_listener = std::move(previous_);
}

void ReportEngineActivity(EngineActivity activity) {
  if (!current_listener) return;
  try {
    current_listener(activity);
  } catch (...) {
    // A listener that fails changes nothing about the engine's work.
  }
}

}  // namespace everysheet
