#include "app/Unit_main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QFontDatabase>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QSignalBlocker>
#include <QStringList>
#include <QStyle>
#include <QUrl>
#include <QValidator>
#include <array>
#include <exception>
#include <optional>

#include "app/error_box.h"
#include "batch/batch_run.h"
#include "ui_Unit_main.h"
#include "util/notice.h"
#include "util/shell_open.h"

#ifndef EVERYSHEET_BANNER_ADDRESS
#define EVERYSHEET_BANNER_ADDRESS "https://example.org/everysheet"
#endif

namespace everysheet {
namespace {

constexpr char kSkinResource[] = ":/everysheet/skin.qss";

// The guidance for each operation, by its index in the operation list: the first line replaces
// the guidance box's text, the others are added below it.
const std::array<QStringList, 6>& Guidance() {
  static const std::array<QStringList, 6> guidance = {
      QStringList{QStringLiteral("在参数1中输入要增加内容")},
      QStringList{QStringLiteral("在参数1中输入要增加内容")},
      QStringList{QStringLiteral("在参数1中输入要删除内容")},
      QStringList{QStringLiteral("在参数1中输入要替换内容"),
                  QStringLiteral("在参数2中输入替换成的内容")},
      QStringList{QStringLiteral("在参数1中输入要替换内容，增量部分用%d表示"),
                  QStringLiteral("在参数2中输入开始递增的数字"),
                  QStringLiteral("如参数1输入“8月%d日”,参数2输入“1”，那么第一张表该单元格为8月1日，"
                                 "第二张表就是8月2日。")},
      QStringList{QStringLiteral("在参数1中输入要替换内容，增量部分用%d表示"),
                  QStringLiteral("在参数2中输入开始递减的数字"),
                  QStringLiteral("如参数1输入“倒计时%d天”,参数2输入“10”，那么第一张表该单元格为倒"
                                 "计时10天，第二张表就是倒计时9天。")},
  };
  return guidance;
}

// "宋体" where it is installed; elsewhere a Song/Ming face, then any face that writes
// simplified Chinese.
void InstallSongtiSubstitutes() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  QStringList faces = {QStringLiteral("SimSun"),
                       QStringLiteral("NSimSun"),
                       QStringLiteral("AR PL UMing CN"),
                       QStringLiteral("AR PL UMing TW"),
                       QStringLiteral("AR PL UMing HK"),
                       QStringLiteral("Noto Serif CJK SC"),
                       QStringLiteral("Source Han Serif SC")};
  for (const QString& family : QFontDatabase::families(QFontDatabase::SimplifiedChinese)) {
    if (!faces.contains(family)) faces.append(family);
  }
  QFont::insertSubstitutions(QStringLiteral("宋体"), faces);
}

// Turns every letter typed or pasted into upper case, one character for one.
class UpperCaseValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int& /*position*/) const override {
    for (QChar& c : input) c = c.toUpper();
    return Acceptable;
  }
};

// The full path of the first local file among dropped URLs.
std::optional<QString> DroppedFile(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return std::nullopt;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) return QDir::toNativeSeparators(url.toLocalFile());
  }
  return std::nullopt;
}

}  // namespace

TForm_main::TForm_main(ApplicationFactory create_application, QWidget* parent)
    : QWidget(parent),
      ui_(std::make_unique<Ui::TForm_main>()),
      create_application_(std::move(create_application)),
      run_file_dialog_([](QFileDialog& dialog) { return dialog.exec(); }) {
  InstallSongtiSubstitutes();
  ui_->setupUi(this);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);

  // The skin, switched on for every window of the program as the window is loaded.
  SkinData1 = new QObject(this);
  SkinData1->setObjectName(QStringLiteral("SkinData1"));
  SkinData1->setProperty("skinResource", QString::fromLatin1(kSkinResource));
  SwitchSkinOn();

  for (QLabel* label : {ui_->Label1, ui_->Label2, ui_->Label3, ui_->Label4, ui_->Label5}) {
    label->adjustSize();
  }
  ui_->Edit4->setValidator(new UpperCaseValidator(ui_->Edit4));

  // The operation list starts with empty text and no item selected.
  ui_->ComboBox1->setCurrentIndex(-1);
  ui_->ComboBox1->setEditText(QString());
  connect(ui_->ComboBox1, &QComboBox::editTextChanged, this, &TForm_main::ComboBox1Change);
  connect(ui_->Button1, &QPushButton::clicked, this, &TForm_main::Button1Click);
  connect(ui_->Button2, &QPushButton::clicked, this, &TForm_main::Button2Click);
  ui_->Image1->installEventFilter(this);

  OpenDialog1 = new QFileDialog(this);
  OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
  OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  OpenDialog1->setFileMode(QFileDialog::AnyFile);
  // One filter, shown as its description alone. Its patterns take upper case too: names from
  // Windows often come so, and Linux file names are case sensitive.
  OpenDialog1->setOption(QFileDialog::HideNameFilterDetails);
  OpenDialog1->setNameFilter(QStringLiteral("*.xls;*.xlsx (*.xls *.xlsx *.XLS *.XLSX)"));

  // A dropped workbook lands in Edit1 wherever it is dropped, the text boxes included.
  for (QWidget* target :
       std::initializer_list<QWidget*>{ui_->Edit1, ui_->Edit2, ui_->Edit3, ui_->Edit4,
                                       ui_->ComboBox1->lineEdit(), ui_->Memo1->viewport()}) {
    target->installEventFilter(this);
  }

  if (QScreen* desktop = screen()) {
    move(desktop->availableGeometry().center() - rect().center());
  }
  ui_->Edit1->setFocus();
}

TForm_main::~TForm_main() = default;

void TForm_main::SwitchSkinOn() {
  QFile skin(SkinData1->property("skinResource").toString());
  // A skin that cannot be read leaves the system's look.
  if (!skin.open(QIODevice::ReadOnly)) return;
  qApp->setStyleSheet(QString::fromUtf8(skin.readAll()));
}

std::string TForm_main::WorkbookFileName() { return ui_->Edit1->text().toStdString(); }

int TForm_main::OperationIndex() { return ui_->ComboBox1->currentIndex(); }

std::string TForm_main::Parameter1() { return ui_->Edit2->text().toStdString(); }

std::string TForm_main::Parameter2() { return ui_->Edit3->text().toStdString(); }

std::string TForm_main::CellName() { return ui_->Edit4->text().toStdString(); }

void TForm_main::ShowProgress(int32_t maximum) {
  // Qt draws a range of 0 to 0 as a busy indicator; an empty workbook shows an empty bar.
  ui_->ProgressBar1->setRange(0, maximum > 0 ? maximum : 1);
  ui_->ProgressBar1->setValue(0);
  ui_->ProgressBar1->show();
}

void TForm_main::SetProgress(int32_t position) { ui_->ProgressBar1->setValue(position); }

void TForm_main::HideProgress() { ui_->ProgressBar1->hide(); }

void TForm_main::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void TForm_main::ShowNotice(const std::string& text) { everysheet::ShowNotice(text); }

void TForm_main::Image1Click() { ShellOpen(EVERYSHEET_BANNER_ADDRESS, ""); }

void TForm_main::Button1Click() {
  if (run_file_dialog_(*OpenDialog1) != QDialog::Accepted) return;
  const QStringList files = OpenDialog1->selectedFiles();
  if (files.isEmpty()) return;
  ui_->Edit1->setText(QDir::toNativeSeparators(files.first()));
  // The next opening starts with this file.
  OpenDialog1->selectFile(files.first());
}

void TForm_main::Button2Click() {
  // A press during a run (handled while the run lets the window process its input) would
  // open the same workbook a second time, and the two saves would overwrite each other.
  if (running_) return;
  running_ = true;
  ShowBusy(true);
  try {
    RunBatchEdit(*this, create_application_);
  } catch (const std::exception& error) {
    ShowErrorBox(error.what());
  }
  ShowBusy(false);
  running_ = false;
  if (close_requested_) close();
}

void TForm_main::ComboBox1Change() {
  SyncItemIndexWithText();
  const int index = ui_->ComboBox1->currentIndex();
  if (index < 0 || index >= static_cast<int>(Guidance().size())) return;
  const QStringList& lines = Guidance()[index];
  ui_->Memo1->setPlainText(lines.first());
  for (qsizetype i = 1; i < lines.size(); ++i) ui_->Memo1->appendPlainText(lines[i]);
}

// The list's selected index is the item whose text the list shows, -1 when it shows text that
// is no item; Qt keeps the last picked item instead, so the index is brought in line here
// without touching what the user sees and types.
void TForm_main::SyncItemIndexWithText() {
  QComboBox* list = ui_->ComboBox1;
  const int index = list->findText(list->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (index == list->currentIndex()) return;
  QLineEdit* line = list->lineEdit();
  const QString text = line->text();
  const int cursor = line->cursorPosition();
  const int selection_start = line->selectionStart();
  const int selection_length = line->selectionLength();
  const QSignalBlocker list_blocker(list);
  const QSignalBlocker line_blocker(line);
  list->setCurrentIndex(index);
  if (line->text() == text) return;
  line->setText(text);
  if (selection_length > 0 && cursor == selection_start) {
    line->setSelection(selection_start + selection_length, -selection_length);
  } else if (selection_length > 0) {
    line->setSelection(selection_start, selection_length);
  } else {
    line->setCursorPosition(cursor);
  }
}

void TForm_main::ShowBusy(bool busy) {
  QPushButton* button = ui_->Button2;
  button->setProperty("busy", busy);
  button->style()->unpolish(button);
  button->style()->polish(button);
  if (busy) {
    button->setCursor(Qt::BusyCursor);
  } else {
    button->unsetCursor();
  }
}

bool TForm_main::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui_->Image1 && event->type() == QEvent::MouseButtonRelease) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton &&
        ui_->Image1->rect().contains(mouse->position().toPoint())) {
      Image1Click();
      return true;
    }
    return false;
  }
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (!DroppedFile(drag->mimeData())) return false;
      drag->acceptProposedAction();
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const std::optional<QString> file = DroppedFile(drop->mimeData());
      if (!file) return false;
      ui_->Edit1->setText(*file);
      drop->acceptProposedAction();
      return true;
    }
    default:
      return QWidget::eventFilter(watched, event);
  }
}

void TForm_main::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Panel1 is docked to the top edge; every other control keeps its place and size.
  ui_->Panel1->setGeometry(0, 0, width(), ui_->Panel1->height());
}

void TForm_main::closeEvent(QCloseEvent* event) {
  // A run going on finishes first: it edits the remaining worksheets, saves and shows its
  // notice; Button2Click closes the window once it has returned.
  if (running_) {
    close_requested_ = true;
    event->ignore();
    return;
  }
  event->accept();
}

void TForm_main::dragEnterEvent(QDragEnterEvent* event) {
  if (DroppedFile(event->mimeData())) event->acceptProposedAction();
}

void TForm_main::dropEvent(QDropEvent* event) {
  if (const std::optional<QString> file = DroppedFile(event->mimeData())) {
    ui_->Edit1->setText(*file);
    event->acceptProposedAction();
  }
}

}  // namespace everysheet
