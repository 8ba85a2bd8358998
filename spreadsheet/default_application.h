// Which spreadsheet engine a run uses, and the factory the front ends give the run.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "spreadsheet/application.h"

namespace everysheet {

enum class Engine {
  kAuto,         // chosen from the workbook's content when it is opened
  kNative,       // the built-in engine for the format: .xlsx and the like, or BIFF8 .xls
  kLibreOffice,  // a private headless LibreOffice
  kExcel,        // the installed Microsoft Excel, through automation (Windows)
  kWps,          // the installed WPS Spreadsheets, through the same automation (Windows)
};

// "auto", "native", "libreoffice", "excel" or "wps".
std::optional<Engine> ParseEngineName(std::string_view name);

// The engines this build has, kAuto first: what --engine and the windows' engine lists offer.
std::vector<Engine> BuiltEngines();

// The factory for RunBatchEdit that a front end uses for the engine the user chose.
using FactoryForEngine = std::function<ApplicationFactory(Engine)>;

// A factory for RunBatchEdit. With kAuto the application decides at OpenWorkbook, from the
// file's content, which engine edits it.
ApplicationFactory MakeApplicationFactory(Engine engine = Engine::kAuto);

}  // namespace everysheet
