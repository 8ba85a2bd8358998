// The LibreOffice engine lives in a module of its own, loaded only when a run needs it: the UNO
// libraries it links take longer to load than a whole .xlsx run, which never uses them.
#pragma once

#include <memory>

#include "spreadsheet/application.h"

// The module's one entry point: starts a private LibreOffice and returns the application that
// drives it, which the caller owns. Throws everysheet::Error as CreateLibreOfficeApplication().
extern "C" everysheet::Application* everysheet_create_libreoffice_application();

namespace everysheet {

// Loads the module on first use (it stays loaded for the rest of the program) and returns a new
// LibreOffice application from it. The module is looked for where the build and the installation
// put it, relative to the running program. Throws everysheet::Error with the user's message when
// it is missing or cannot be loaded, and whatever the engine throws.
std::unique_ptr<Application> CreateLibreOfficeFromModule();

}  // namespace everysheet
