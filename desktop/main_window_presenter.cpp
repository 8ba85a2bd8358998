#include "desktop/main_window_presenter.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <utility>

#include "batch/batch_run.h"
#include "desktop/engine_list.h"
#include "desktop/file_digest.h"
#include "desktop/operation_list.h"
#include "desktop/utf8_path.h"

namespace everysheet {
namespace {

constexpr char kFolderKey[] = "folder";
constexpr char kOperationKey[] = "operation";
constexpr char kParameter1Key[] = "parameter1";
constexpr char kParameter2Key[] = "parameter2";
constexpr char kCellKey[] = "cell";
constexpr char kEngineKey[] = "engine";

std::string UndoTip(const std::optional<UndoEntry>& entry) {
  if (!entry) return "把工作簿恢复成上次运行之前的样子";
  return "把工作簿恢复成上次运行之前的样子：" + entry->workbook;
}

// Whether the workbook of |entry| still holds exactly what its run wrote.
bool StillAsTheRunLeftIt(const UndoEntry& entry) {
  std::error_code error;
  const auto size = std::filesystem::file_size(PathFromUtf8(entry.workbook), error);
  if (error || size != entry.after.size) return false;
  try {
    return DigestOfFile(entry.workbook) == entry.after;
  } catch (const std::exception&) {
    return false;
  }
}

std::string Canonical(const std::string& path) {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(PathFromUtf8(path), error);
  return error ? path : Utf8FromPath(resolved);
}

}  // namespace

MainWindowPresenter::MainWindowPresenter(MainWindowView& view, WindowThread& thread,
                                         FactoryForEngine create_application,
                                         std::vector<Engine> engines,
                                         std::unique_ptr<UndoStore> undo_store,
                                         BackgroundOptions background)
    : view_(view),
      thread_(thread),
      create_application_(std::move(create_application)),
      engines_(std::move(engines)),
      undo_store_(std::move(undo_store)),
      background_(std::move(background)) {}

void MainWindowPresenter::ShowProgress(int32_t maximum) {
  // An empty workbook shows an empty bar.
  bar_ = {true, false, maximum > 0 ? maximum : 1, 0};
  run_state_ = {BusyStep::kEditing, 0, maximum};
  ShowState();
}

void MainWindowPresenter::SetProgress(int32_t position) {
  bar_.value = position;
  run_state_.position = position;
  ShowState();
}

void MainWindowPresenter::HideProgress() {
  bar_.visible = false;
  run_state_ = {};
  ShowState();
}

void MainWindowPresenter::ShowNotice(const std::string& text) {
  SetStatus("已保存");
  view_.ShowNotice(text);
}

void MainWindowPresenter::Started(const std::string& workbook) {
  RememberedInputs inputs;
  bool any = false;
  const auto read = [&](const char* key, std::string& value) {
    if (std::optional<std::string> stored = view_.StoredSetting(key)) {
      value = *stored;
      any = true;
    }
  };
  read(kFolderKey, inputs.folder);
  read(kParameter1Key, inputs.parameter1);
  read(kParameter2Key, inputs.parameter2);
  inputs.cell = view_.CellName();
  read(kCellKey, inputs.cell);
  std::string operation, engine;
  read(kOperationKey, operation);
  read(kEngineKey, engine);
  if (OperationGuidance(std::atoi(operation.c_str())) != nullptr && !operation.empty()) {
    inputs.operation = std::atoi(operation.c_str());
  }
  inputs.engine = view_.EngineIndex();
  for (size_t i = 0; i < engines_.size(); ++i) {
    if (EngineCaption(engines_[i]) == engine) inputs.engine = static_cast<int>(i);
  }
  if (any) view_.ShowRemembered(inputs);

  // The newest run on the workbook, or the newest run at all.
  const std::string wanted = workbook.empty() ? std::string() : Canonical(workbook);
  std::optional<UndoEntry> last;
  for (const UndoEntry& entry : undo_store_->Entries()) {
    if (wanted.empty() || entry.workbook == wanted) last = entry;
  }
  if (last && StillAsTheRunLeftIt(*last)) SetLastRun(last);
  view_.EnableButtons(true, last_run_.has_value());
}

void MainWindowPresenter::RememberInputs() {
  const std::filesystem::path workbook = PathFromUtf8(view_.WorkbookFileName());
  if (workbook.has_parent_path() && workbook.is_absolute()) {
    view_.StoreSetting(kFolderKey, Utf8FromPath(workbook.parent_path()));
  }
  view_.StoreSetting(kOperationKey, std::to_string(view_.OperationIndex()));
  view_.StoreSetting(kParameter1Key, view_.Parameter1());
  view_.StoreSetting(kParameter2Key, view_.Parameter2());
  view_.StoreSetting(kCellKey, view_.CellName());
  view_.StoreSetting(kEngineKey, EngineCaption(EngineAt(engines_, view_.EngineIndex())));
}

void MainWindowPresenter::SetLastRun(std::optional<UndoEntry> entry) {
  last_run_ = std::move(entry);
  view_.ShowUndoTip(UndoTip(last_run_));
}

std::vector<std::string> MainWindowPresenter::EngineItems() const {
  return everysheet::EngineItems(engines_);
}

ApplicationFactory MainWindowPresenter::RunFactory(SaveObserver* observer) {
  // The engine is the one selected now, at the start; a pick during the run counts for the
  // next one.
  ApplicationFactory factory = create_application_(EngineAt(engines_, view_.EngineIndex()));
  if (observer != nullptr) factory = WithSaveObserver(std::move(factory), *observer);
  return MakeBackgroundFactory(
      std::move(factory), thread_, [this](BusyStep step) { OnWaitStep(step); }, background_);
}

void MainWindowPresenter::Start() {
  // A press during a run (handled while the run lets the window process its input) would
  // open the same workbook a second time, and the two saves would overwrite each other.
  if (running_) return;
  running_ = true;
  RememberInputs();
  SetBusy(true);
  UndoRecorder recorder(*undo_store_);
  std::optional<std::string> failure;
  try {
    RunBatchEdit(*this, RunFactory(&recorder));
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // A run that saved can be taken back, even if closing the application failed afterwards.
  if (recorder.entry()) SetLastRun(recorder.entry());
  SetBusy(false);
  running_ = false;
  if (recorder.entry()) {
    SetStatus("已保存。可以撤销这次运行");
  } else if (!recorder.problem().empty()) {
    SetStatus("已保存，但这次运行不能撤销", recorder.problem());
  } else {
    SetStatus({});
  }
  view_.EnableButtons(true, last_run_.has_value());
  if (failure) view_.ShowErrorBox(*failure);
  if (close_requested_) {
    RememberInputs();
    view_.CloseWindow();
  }
}

void MainWindowPresenter::Preview() {
  if (running_) return;
  running_ = true;
  SetBusy(true);
  const everysheet::Preview preview = PreviewBatchEdit(*this, RunFactory(nullptr));
  SetBusy(false);
  running_ = false;
  SetStatus({});
  if (close_requested_) {
    view_.CloseWindow();
    return;
  }
  if (view_.ShowPreview(preview)) Start();
}

void MainWindowPresenter::Undo() {
  if (running_ || !last_run_) return;
  running_ = true;
  SetBusy(true);
  wait_step_ = BusyStep::kRestoring;
  ShowState();
  const UndoEntry entry = *last_run_;
  std::optional<std::string> failure;
  try {
    CallInBackground(thread_, [&] { undo_store_->Restore(entry); });
  } catch (const std::exception& error) {
    failure = error.what();
  }
  wait_step_ = BusyStep::kIdle;
  SetBusy(false);
  running_ = false;
  if (failure) {
    // The kept copy stays: the user may try again once the reason is gone.
    SetStatus("没有撤销", *failure);
    view_.ShowErrorBox(*failure);
  } else {
    SetLastRun(std::nullopt);
    view_.EnableButtons(true, false);
    SetStatus("已撤销上次运行，工作簿恢复原样");
    view_.ShowNotice("已把工作簿恢复成上次运行之前的样子：" + entry.workbook);
  }
  if (close_requested_) view_.CloseWindow();
}

void MainWindowPresenter::OperationChanged(int index) {
  if (const std::vector<std::string>* lines = OperationGuidance(index)) view_.ShowGuidance(*lines);
}

bool MainWindowPresenter::CloseRequested() {
  // A run going on finishes first: it edits the remaining worksheets, saves and shows its
  // notice; the window is closed once it has returned.
  if (!running_) {
    RememberInputs();
    return true;
  }
  close_requested_ = true;
  return false;
}

void MainWindowPresenter::SetBusy(bool busy) {
  view_.ShowBusy(busy);
  view_.EnableButtons(!busy, !busy && last_run_.has_value());
  ShowState();
}

void MainWindowPresenter::OnWaitStep(BusyStep step) {
  wait_step_ = step;
  ShowState();
}

void MainWindowPresenter::ShowState() {
  const bool waiting = running_ && wait_step_ != BusyStep::kIdle;
  ProgressBarState shown = bar_;
  if (waiting) {
    shown.visible = true;
    shown.indefinite = true;
  }
  view_.ShowProgressBar(shown);
  if (running_) SetStatus(StatusText(waiting ? BusyState{wait_step_, 0, 0} : run_state_));
}

void MainWindowPresenter::SetStatus(const std::string& text, const std::string& detail) {
  view_.ShowStatus(text, detail.empty() ? text : detail);
}

}  // namespace everysheet
