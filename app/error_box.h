// The error box that reports a failed run, and the application title it is captioned with.
#pragma once

#include <QString>
#include <string>

namespace everysheet {

// The application's title: the executable's file name without its folder, cut at its first
// ".", every character after the first one in lower case ("/usr/bin/EverySheet.bin" gives
// "Everysheet").
QString ApplicationTitle(const QString& executable_path);

// |message| with a period added, unless it is empty or ends in a control character, a blank
// or one of the ASCII punctuation marks "!" to "."; any other last character, a Chinese one
// included, gets the period.
QString WithClosingPeriod(const QString& message);

// Shows |message| (UTF-8, period rule applied) in a modal error box with the error icon and
// one OK button, captioned with the application's title and blocking every window of the
// program; returns when the user has closed it. Needs a QApplication.
void ShowErrorBox(const std::string& message);

}  // namespace everysheet
