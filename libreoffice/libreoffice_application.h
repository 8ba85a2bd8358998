// The LibreOffice engine: the spreadsheet application played by a private, headless
// LibreOffice driven through UNO. It edits every workbook LibreOffice can open and save in its
// own format: legacy Excel (.xls, BIFF8), OpenDocument (.ods, .fods) and Office Open XML.
#pragma once

#include <chrono>
#include <memory>

#include "spreadsheet/application.h"

namespace everysheet {

class Office;

// How long each wait on LibreOffice may last. When one passes, the LibreOffice is killed and the
// run ends with a message that says what took too long.
struct LibreOfficeTimeLimits {
  std::chrono::milliseconds start{90'000};  // start-up and connection; a first start is slow
  std::chrono::milliseconds open{120'000};  // loading a workbook
  std::chrono::milliseconds save{120'000};
  std::chrono::milliseconds call{30'000};  // any other call (a cell, a worksheet, closing)
  std::chrono::milliseconds quit{15'000};  // to end when told, before it is killed
};

// Starts a private LibreOffice and returns the application that drives it; Quit() ends that
// LibreOffice and removes its profile. Throws everysheet::Error, naming the package to install
// when LibreOffice is missing.
std::unique_ptr<Application> CreateLibreOfficeApplication();

// True when a LibreOffice program (soffice) is installed. Cheap: it starts nothing.
bool LibreOfficeEngineAvailable();

// For callers that open many workbooks in a row (tests, benchmarks): one LibreOffice serves
// every application made on it. Quit() of such an application closes its workbook without
// saving; the LibreOffice ends when the last holder lets go of it.
std::shared_ptr<Office> StartLibreOffice(const LibreOfficeTimeLimits& limits = {});
std::unique_ptr<Application> CreateLibreOfficeApplication(std::shared_ptr<Office> office);

// The LibreOffice a program keeps for all its runs, from the first run that needs it to
// EndSharedLibreOffice(): started on first use, and again when the one kept has died or was
// killed. Applications made on it close their workbook when they quit; the office stays.
std::shared_ptr<Office> SharedLibreOffice();
// Lets go of the kept LibreOffice; it ends once no application holds it. Safe to call when
// none was started.
void EndSharedLibreOffice();
// Whether a kept LibreOffice is running, so that the next run need not start one.
bool SharedLibreOfficeRunning();

}  // namespace everysheet
