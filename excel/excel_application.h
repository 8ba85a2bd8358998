// The engine that drives an installed Microsoft Excel through its automation object, by late
// binding, as scripts do; WPS Spreadsheets, whose automation server follows Excel's object
// model, is driven by the same code. Windows only; the thread must have entered a
// single-threaded COM apartment (ComApartment) before the engine is created.
#pragma once

#include <memory>
#include <string>

#include "spreadsheet/application.h"

namespace everysheet {

inline constexpr const char kExcelProgId[] = "Excel.Application";
// WPS Office registers its spreadsheet program as KET.Application, older versions as
// ET.Application.
inline constexpr const char kWpsProgId[] = "KET.Application";
inline constexpr const char kOldWpsProgId[] = "ET.Application";

// An automation server with Excel's object model.
struct OfficeServer {
  std::string prog_id;
  std::string product;     // for messages: "Excel", "WPS 表格"
  bool settings_optional;  // application settings it does not know are left alone (WPS)
};

// Starts a new, hidden instance of |server|. Throws everysheet::Error with the system's text
// when it is not registered or does not start.
std::unique_ptr<Application> CreateOfficeApplication(const OfficeServer& server);

// The same for Excel (or the automation server registered under |prog_id|).
std::unique_ptr<Application> CreateExcelApplication(const std::string& prog_id = kExcelProgId);

// Whether an automation server is registered under |prog_id|, without starting it.
bool IsAutomationServerRegistered(const std::string& prog_id = kExcelProgId);

}  // namespace everysheet
