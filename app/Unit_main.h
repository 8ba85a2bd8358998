// The main window: every input of a run, the file chooser, the guidance for the chosen
// operation, the progress bar and the banner link, the preview of a run and the undo of the
// last one. It is the batch run's host.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/qt_window_thread.h"
#include "batch/batch_host.h"
#include "batch/save_observer.h"
#include "desktop/busy_state.h"
#include "desktop/undo_store.h"
#include "spreadsheet/application.h"

class QFileDialog;
namespace Ui {
class TForm_main;
}

namespace everysheet {

class PreviewDialog;

class TForm_main : public QWidget, public BatchHost {
  Q_OBJECT

 public:
  // Runs the file chooser modally and returns its QDialog::DialogCode.
  using FileDialogRunner = std::function<int(QFileDialog&)>;
  // Runs the preview modally and returns its QDialog::DialogCode.
  using PreviewDialogRunner = std::function<int(PreviewDialog&)>;

  // Builds the window from its stored definition and switches the skin on for the whole
  // application. Runs started with the start button create their spreadsheet application with
  // |create_application|; the previous bytes of each workbook a run saves are kept in
  // |undo_store| (by default the user's data folder).
  explicit TForm_main(ApplicationFactory create_application, QWidget* parent = nullptr,
                      std::unique_ptr<UndoStore> undo_store = nullptr);
  ~TForm_main() override;

  // Replaces the modal loop of the file chooser (tests drive the dialog without one).
  void SetFileDialogRunner(FileDialogRunner runner) { run_file_dialog_ = std::move(runner); }
  void SetPreviewDialogRunner(PreviewDialogRunner runner) {
    run_preview_dialog_ = std::move(runner);
  }
  // Whether a run, a preview or an undo started from the window is going.
  bool Running() const { return running_; }
  // The run that the undo button would take back.
  const std::optional<UndoEntry>& LastRun() const { return last_run_; }

  // BatchHost: the run reads the controls at the moment it needs each value.
  std::string WorkbookFileName() override;
  int OperationIndex() override;
  std::string Parameter1() override;
  std::string Parameter2() override;
  std::string CellName() override;
  void ShowProgress(int32_t maximum) override;
  void SetProgress(int32_t position) override;
  void HideProgress() override;
  void ProcessMessages() override;
  void ShowNotice(const std::string& text) override;

 public slots:
  void Image1Click();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void ComboBox1Change();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void SwitchSkinOn();
  void SyncItemIndexWithText();
  // The busy look, from the press of a button to the end of its work.
  void SetBusy(bool busy);
  // Shows the run's step (or the slow call's, while one is going) in the status line and the
  // progress bar.
  void ShowState();
  void OnWaitStep(BusyStep step);
  void SetStatus(const QString& text, const QString& detail = {});
  // The factory a run or a preview uses: slow calls off this thread, saves told to |observer|.
  ApplicationFactory RunFactory(SaveObserver* observer);
  void CleanFileName();

  std::unique_ptr<Ui::TForm_main> ui_;
  QObject* SkinData1 = nullptr;
  QFileDialog* OpenDialog1 = nullptr;
  ApplicationFactory create_application_;
  std::unique_ptr<UndoStore> undo_store_;
  FileDialogRunner run_file_dialog_;
  PreviewDialogRunner run_preview_dialog_;
  QtWindowThread window_thread_;
  bool running_ = false;
  bool close_requested_ = false;
  // The progress bar as the run drives it; while a slow call goes on it shows that it is busy.
  struct Bar {
    bool visible = false;
    int maximum = 100;
    int value = 0;
  } bar_;
  BusyState run_state_;
  BusyStep wait_step_ = BusyStep::kIdle;
  std::optional<UndoEntry> last_run_;
};

}  // namespace everysheet
