// The error box that reports a failed run, and the application title it is captioned with.
#pragma once

#include <QString>
#include <string>

namespace everysheet {

// The texts of desktop/error_text.h, for Qt's strings.
QString ApplicationTitle(const QString& executable_path);
QString WithClosingPeriod(const QString& message);

// Shows |message| (UTF-8, period rule applied) in a modal error box with the error icon and
// one OK button, captioned with the application's title and blocking every window of the
// program; returns when the user has closed it. Needs a QApplication.
void ShowErrorBox(const std::string& message);

}  // namespace everysheet
