// The engine that drives an installed Microsoft Excel through its automation object, by late
// binding, as scripts do. Windows only; the thread must have entered a single-threaded COM
// apartment (ComApartment) before the engine is created.
#pragma once

#include <memory>
#include <string>

#include "spreadsheet/application.h"

namespace everysheet {

inline constexpr const char kExcelProgId[] = "Excel.Application";

// Starts a new, hidden Excel (or the automation server registered under |prog_id|). Throws
// everysheet::Error with the system's text when it is not registered or does not start.
std::unique_ptr<Application> CreateExcelApplication(const std::string& prog_id = kExcelProgId);

// Whether an automation server is registered under |prog_id|, without starting it.
bool IsAutomationServerRegistered(const std::string& prog_id = kExcelProgId);

}  // namespace everysheet
