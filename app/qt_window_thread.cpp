#include "app/qt_window_thread.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace everysheet {

void QtWindowThread::Post(std::function<void()> task) {
  QMetaObject::invokeMethod(&context_, std::move(task), Qt::QueuedConnection);
}

void QtWindowThread::WaitUntil(const std::function<bool()>& done) {
  while (!done()) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                    QEventLoop::WaitForMoreEvents);
  }
}

}  // namespace everysheet
