// Included by each Qt test: Qt's test mode, set before the application starts, so that what Qt
// and the window store through QSettings and QStandardPaths (the file chooser's history and
// last folder, the window's remembered inputs) goes to Qt's test folders and never into the
// user's own configuration.
#pragma once

#include <QSettings>
#include <QStandardPaths>
#include <QtGlobal>

namespace everysheet::testing {

inline void EnterQtTestMode() { QStandardPaths::setTestModeEnabled(true); }
Q_CONSTRUCTOR_FUNCTION(EnterQtTestMode)

// A window made after this starts as on the first start: nothing remembered.
inline void ForgetWindowSettings() {
  QSettings(QStringLiteral("everysheet"), QStringLiteral("everysheet")).clear();
}

}  // namespace everysheet::testing
