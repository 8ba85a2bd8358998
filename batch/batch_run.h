// The batch run: edits the same cell on every worksheet of one workbook.
#pragma once

#include "batch/batch_host.h"
#include "spreadsheet/application.h"

namespace everysheet {

// The text of the notice shown when a run has completed.
inline constexpr const char kCompletionNotice[] = "软件圆满完全您交给的任务！";

// Creates an application with |create_application|, opens the host's workbook, applies the
// host's operation to the named cell of every worksheet, saves the workbook, shows the
// completion notice and quits the application. On failure throws everysheet::Error with the
// user's message; the workbook is then not saved. The application is told to quit on every
// way out once it has been created.
void RunBatchEdit(BatchHost& host, const ApplicationFactory& create_application);

}  // namespace everysheet
