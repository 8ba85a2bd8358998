// The Qt window's thread for work done elsewhere: posted tasks go through the event queue, and
// a wait keeps painting and timers going while the user's input stays queued.
#pragma once

#include <QObject>

#include "desktop/background_application.h"

namespace everysheet {

class QtWindowThread final : public WindowThread {
 public:
  void Post(std::function<void()> task) override;
  void WaitUntil(const std::function<bool()>& done) override;

 private:
  QObject context_;  // lives on the thread that made this object
};

}  // namespace everysheet
