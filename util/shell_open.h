// Opening a web address or a document the way the desktop opens it.
#pragma once

#include <string>

namespace everysheet {

// Asks the desktop to open |target| (UTF-8) with its default application: a web address with
// a scheme ("https://…", "mailto:…") as it stands, anything else as the path of a local file,
// relative to the current directory. No command line is built from |target|. The desktop's
// open request takes no parameters, so a non-empty |parameters| opens nothing. Returns true
// when the desktop accepted the request; reports nothing itself. Needs a QGuiApplication.
bool ShellOpen(const std::string& target, const std::string& parameters);

}  // namespace everysheet
