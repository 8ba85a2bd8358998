// Watching the one moment a run changes the workbook file: its save.
#pragma once

#include <string>

#include "spreadsheet/application.h"

namespace everysheet {

// Told about the save of the workbook a run opened, on the thread that makes the save.
class SaveObserver {
 public:
  virtual ~SaveObserver() = default;
  // Right before the workbook at |path| (as the run named it) is saved; throwing calls the save
  // off and ends the run with that failure.
  virtual void BeforeSave(const std::string& path) = 0;
  // The save has succeeded.
  virtual void AfterSave(const std::string& path) = 0;
  // The save has failed; the engine leaves the file as it was.
  virtual void SaveFailed(const std::string& path) = 0;
};

// A factory whose applications tell |observer| about each save. |observer| must outlive them.
ApplicationFactory WithSaveObserver(ApplicationFactory create, SaveObserver& observer);

}  // namespace everysheet
