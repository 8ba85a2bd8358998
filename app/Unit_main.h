// The main window: every input of a run, the file chooser, the guidance for the chosen
// operation, the progress bar and the banner link. It is the batch run's host.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "batch/batch_host.h"
#include "spreadsheet/application.h"

class QFileDialog;
namespace Ui {
class TForm_main;
}

namespace everysheet {

class TForm_main : public QWidget, public BatchHost {
  Q_OBJECT

 public:
  // Runs the file chooser modally and returns its QDialog::DialogCode.
  using FileDialogRunner = std::function<int(QFileDialog&)>;

  // Builds the window from its stored definition and switches the skin on for the whole
  // application. Runs started with the start button create their spreadsheet application with
  // |create_application|.
  explicit TForm_main(ApplicationFactory create_application, QWidget* parent = nullptr);
  ~TForm_main() override;

  // Replaces the modal loop of the file chooser (tests drive the dialog without one).
  void SetFileDialogRunner(FileDialogRunner runner) { run_file_dialog_ = std::move(runner); }
  // Whether a run started by the start button is going.
  bool Running() const { return running_; }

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
  void ShowBusy(bool busy);

  std::unique_ptr<Ui::TForm_main> ui_;
  QObject* SkinData1 = nullptr;
  QFileDialog* OpenDialog1 = nullptr;
  ApplicationFactory create_application_;
  FileDialogRunner run_file_dialog_;
  bool running_ = false;
  bool close_requested_ = false;
};

}  // namespace everysheet
