#include "app/preview_dialog.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "desktop/preview_table.h"

namespace everysheet {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

PreviewDialog::PreviewDialog(const Preview& preview, const QString& workbook, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("PreviewDialog"));
  setWindowTitle(QStringLiteral("预览：") + QFileInfo(workbook).fileName());
  setWindowModality(Qt::WindowModal);
  resize(560, 300);

  summary_ = new QLabel(Q(PreviewSummary(preview)), this);
  summary_->setObjectName(QStringLiteral("PreviewSummary"));
  summary_->setWordWrap(true);

  QStringList notes;
  for (const std::string& note : preview.notes) notes.append(Q(note));
  notes_ = new QLabel(notes.join('\n'), this);
  notes_->setObjectName(QStringLiteral("PreviewNotes"));
  notes_->setWordWrap(true);
  notes_->setStyleSheet(QStringLiteral("color: #a35a00; font-weight: bold;"));
  notes_->setVisible(!notes.isEmpty());

  const std::vector<PreviewLine> lines = PreviewLines(preview);
  table_ = new QTableWidget(static_cast<int>(lines.size()), 3, this);
  table_->setObjectName(QStringLiteral("PreviewTable"));
  table_->setHorizontalHeaderLabels(
      {QStringLiteral("工作表"), QStringLiteral("原来的内容"), QStringLiteral("运行后的内容")});
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->verticalHeader()->setVisible(false);
  table_->horizontalHeader()->setStretchLastSection(true);
  for (int row = 0; row < static_cast<int>(lines.size()); ++row) {
    const PreviewLine& line = lines[static_cast<size_t>(row)];
    const QString texts[] = {Q(line.worksheet), Q(line.old_text), Q(line.new_text)};
    for (int column = 0; column < 3; ++column) {
      auto* item = new QTableWidgetItem(texts[column]);
      if (line.kind == PreviewLine::Kind::kUnchanged && column == 2) {
        item->setForeground(QColor(0x8a, 0x9a, 0x96));
      }
      if (line.kind == PreviewLine::Kind::kFailed && column == 2) {
        item->setForeground(QColor(0xb0, 0x20, 0x20));
      }
      item->setToolTip(texts[column]);
      table_->setItem(row, column, item);
    }
  }
  table_->resizeColumnsToContents();
  table_->setVisible(!lines.empty());

  auto* buttons = new QDialogButtonBox(this);
  start_ = buttons->addButton(QStringLiteral("开始执行"), QDialogButtonBox::AcceptRole);
  start_->setObjectName(QStringLiteral("PreviewStart"));
  back_ = buttons->addButton(QStringLiteral("返回修改"), QDialogButtonBox::RejectRole);
  back_->setObjectName(QStringLiteral("PreviewBack"));
  // The run would fail the same way: there is nothing to start.
  start_->setEnabled(!preview.failure);
  (preview.failure ? back_ : start_)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(summary_);
  layout->addWidget(notes_);
  layout->addWidget(table_, 1);
  layout->addWidget(buttons);
}

}  // namespace everysheet
