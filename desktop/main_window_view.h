// What the main window's behaviour asks of a toolkit's view of it: the inputs of a run, and the
// few things it shows. The view draws; MainWindowPresenter decides.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "batch/preview.h"

namespace everysheet {

// The progress bar as it is to be drawn.
struct ProgressBarState {
  bool visible = false;
  bool indefinite = false;  // busy with something whose length nobody can tell
  int maximum = 100;
  int value = 0;
  bool operator==(const ProgressBarState&) const = default;
};

// The inputs the window remembers from one start to the next.
struct RememberedInputs {
  std::string folder;  // where the file chooser opens; empty: its default
  int operation = -1;  // the operation list's index; -1: none picked
  std::string parameter1;
  std::string parameter2;
  std::string cell;
  int engine = 0;  // the engine list's index
};

class MainWindowView {
 public:
  virtual ~MainWindowView() = default;

  // The controls' current texts (UTF-8), the operation list's and the engine list's selected
  // indexes (-1: none).
  virtual std::string WorkbookFileName() = 0;
  virtual int OperationIndex() = 0;
  virtual int EngineIndex() = 0;
  virtual std::string Parameter1() = 0;
  virtual std::string Parameter2() = 0;
  virtual std::string CellName() = 0;

  // Replaces the guidance box's text by |lines|, one line each.
  virtual void ShowGuidance(const std::vector<std::string>& lines) = 0;
  virtual void ShowProgressBar(const ProgressBarState& bar) = 0;
  // The status line beside the start button, and the longer text its tip shows.
  virtual void ShowStatus(const std::string& text, const std::string& detail) = 0;
  // The busy look of the start button and the cursor, from the press of a button to the end of
  // its work.
  virtual void ShowBusy(bool busy) = 0;
  virtual void EnableButtons(bool preview, bool undo) = 0;

  // Handles the window's pending input and painting, then returns.
  virtual void ProcessMessages() = 0;
  // Modal boxes; each returns once the user has closed it.
  virtual void ShowNotice(const std::string& text) = 0;
  virtual void ShowErrorBox(const std::string& message) = 0;
  // Shows the preview modally; true when the user chose to start the run from it.
  virtual bool ShowPreview(const Preview& preview) = 0;
  // Closes the window, which the user asked for while work was going on.
  virtual void CloseWindow() = 0;

  // Where the window keeps what it remembers: the text stored under |key|, nullopt when there
  // is none. A view whose toolkit keeps no settings leaves these as they are and remembers
  // nothing.
  virtual std::optional<std::string> StoredSetting(const std::string& /*key*/) {
    return std::nullopt;
  }
  virtual void StoreSetting(const std::string& /*key*/, const std::string& /*value*/) {}
  // Fills the inputs with what the window remembered.
  virtual void ShowRemembered(const RememberedInputs& /*inputs*/) {}
  // The undo button's tip: what it would restore.
  virtual void ShowUndoTip(const std::string& /*tip*/) {}
};

}  // namespace everysheet
