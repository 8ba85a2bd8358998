// The preview of a run: worksheet, old text, new text, the notes and the failure the run
// would meet. The user starts the run from it or goes back to change the inputs.
#pragma once

#include <QDialog>

#include "batch/preview.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace everysheet {

class PreviewDialog : public QDialog {
  Q_OBJECT

 public:
  // Accepted means: start the run. |workbook| names the workbook in the title.
  PreviewDialog(const Preview& preview, const QString& workbook, QWidget* parent = nullptr);

 private:
  QTableWidget* table_ = nullptr;
  QLabel* summary_ = nullptr;
  QLabel* notes_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* back_ = nullptr;
};

}  // namespace everysheet
