#include "app/Unit_main.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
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
#include "app/preview_dialog.h"
#include "batch/batch_run.h"
#include "batch/preview.h"
#include "desktop/file_name_cleanup.h"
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

QString CleanName(const QString& text) {
  return QString::fromStdString(everysheet::CleanFileName(text.toStdString()));
}

// The formats the engines edit; their upper-case spellings too, since Linux file names are
// case sensitive and names from Windows often come in capitals.
QString WorkbookFilter() {
  const QStringList extensions = {"xls", "xlsx", "xlsm", "xltx", "xltm", "ods"};
  QStringList shown, patterns;
  for (const QString& extension : extensions) shown.append("*." + extension);
  for (const QString& extension : extensions) patterns.append("*." + extension);
  for (const QString& extension : extensions) patterns.append("*." + extension.toUpper());
  return QStringLiteral("工作簿 ") + shown.join(';') + " (" + patterns.join(' ') + ")";
}

}  // namespace

TForm_main::TForm_main(ApplicationFactory create_application, QWidget* parent,
                       std::unique_ptr<UndoStore> undo_store)
    : QWidget(parent),
      ui_(std::make_unique<Ui::TForm_main>()),
      create_application_(std::move(create_application)),
      undo_store_(undo_store ? std::move(undo_store)
                             : std::make_unique<UndoStore>(UndoStore::DefaultFolder())),
      run_file_dialog_([](QFileDialog& dialog) { return dialog.exec(); }),
      run_preview_dialog_([](PreviewDialog& dialog) { return dialog.exec(); }) {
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
  // The start button's caption: the window's font, in bold. Set once the skin has polished the
  // button, which gives it the style's default face otherwise.
  ensurePolished();
  QFont caption = font();
  caption.setBold(true);
  ui_->Button2->setFont(caption);

  // The operation list starts with empty text and no item selected.
  ui_->ComboBox1->setCurrentIndex(-1);
  ui_->ComboBox1->setEditText(QString());
  connect(ui_->ComboBox1, &QComboBox::editTextChanged, this, &TForm_main::ComboBox1Change);
  connect(ui_->Button1, &QPushButton::clicked, this, &TForm_main::Button1Click);
  connect(ui_->Button2, &QPushButton::clicked, this, &TForm_main::Button2Click);
  connect(ui_->Button3, &QPushButton::clicked, this, &TForm_main::Button3Click);
  connect(ui_->Button4, &QPushButton::clicked, this, &TForm_main::Button4Click);
  connect(ui_->Edit1, &QLineEdit::editingFinished, this, &TForm_main::CleanFileName);
  ui_->Image1->installEventFilter(this);

  OpenDialog1 = new QFileDialog(this);
  OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
  OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  OpenDialog1->setFileMode(QFileDialog::AnyFile);
  // The workbooks the program edits, and every file; each shown by its description alone.
  OpenDialog1->setOption(QFileDialog::HideNameFilterDetails);
  OpenDialog1->setNameFilters({WorkbookFilter(), QStringLiteral("所有文件 (*)")});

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
  bar_ = {true, maximum > 0 ? maximum : 1, 0};
  run_state_ = {BusyStep::kEditing, 0, maximum};
  ShowState();
}

void TForm_main::SetProgress(int32_t position) {
  bar_.value = position;
  run_state_.position = position;
  ShowState();
}

void TForm_main::HideProgress() {
  bar_.visible = false;
  run_state_ = {};
  ShowState();
}

void TForm_main::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void TForm_main::ShowNotice(const std::string& text) {
  // The run has saved; the notice box gets the ordinary cursor.
  SetStatus(QStringLiteral("已保存"));
  QGuiApplication::restoreOverrideCursor();
  everysheet::ShowNotice(text);
  QGuiApplication::setOverrideCursor(Qt::BusyCursor);
}

void TForm_main::Image1Click() { ShellOpen(EVERYSHEET_BANNER_ADDRESS, ""); }

void TForm_main::Button1Click() {
  if (run_file_dialog_(*OpenDialog1) != QDialog::Accepted) return;
  const QStringList files = OpenDialog1->selectedFiles();
  if (files.isEmpty()) return;
  ui_->Edit1->setText(QDir::toNativeSeparators(files.first()));
  // The next opening starts with this file.
  OpenDialog1->selectFile(files.first());
}

ApplicationFactory TForm_main::RunFactory(SaveObserver* observer) {
  ApplicationFactory factory = create_application_;
  if (observer != nullptr) factory = WithSaveObserver(std::move(factory), *observer);
  return MakeBackgroundFactory(std::move(factory), window_thread_,
                               [this](BusyStep step) { OnWaitStep(step); });
}

void TForm_main::Button2Click() {
  // A press during a run (handled while the run lets the window process its input) would
  // open the same workbook a second time, and the two saves would overwrite each other.
  if (running_) return;
  running_ = true;
  SetBusy(true);
  UndoRecorder recorder(*undo_store_);
  std::optional<std::string> failure;
  try {
    RunBatchEdit(*this, RunFactory(&recorder));
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // A run that saved can be taken back, even if closing the application failed afterwards.
  if (recorder.entry()) last_run_ = recorder.entry();
  SetBusy(false);
  running_ = false;
  if (recorder.entry()) {
    SetStatus(QStringLiteral("已保存。可以撤销这次运行"));
  } else if (!recorder.problem().empty()) {
    SetStatus(QStringLiteral("已保存，但这次运行不能撤销"),
              QString::fromStdString(recorder.problem()));
  } else {
    SetStatus({});
  }
  ui_->Button4->setEnabled(last_run_.has_value());
  if (failure) ShowErrorBox(*failure);
  if (close_requested_) close();
}

void TForm_main::Button3Click() {
  if (running_) return;
  running_ = true;
  SetBusy(true);
  const Preview preview = PreviewBatchEdit(*this, RunFactory(nullptr));
  SetBusy(false);
  running_ = false;
  SetStatus({});
  if (close_requested_) {
    close();
    return;
  }
  PreviewDialog dialog(preview, ui_->Edit1->text(), this);
  if (run_preview_dialog_(dialog) == QDialog::Accepted) Button2Click();
}

void TForm_main::Button4Click() {
  if (running_ || !last_run_) return;
  running_ = true;
  SetBusy(true);
  wait_step_ = BusyStep::kRestoring;
  ShowState();
  const UndoEntry entry = *last_run_;
  std::optional<std::string> failure;
  try {
    CallInBackground(window_thread_, [&] { undo_store_->Restore(entry); });
  } catch (const std::exception& error) {
    failure = error.what();
  }
  wait_step_ = BusyStep::kIdle;
  SetBusy(false);
  running_ = false;
  if (failure) {
    // The kept copy stays: the user may try again once the reason is gone.
    SetStatus(QStringLiteral("没有撤销"), QString::fromStdString(*failure));
    ShowErrorBox(*failure);
  } else {
    last_run_.reset();
    ui_->Button4->setEnabled(false);
    SetStatus(QStringLiteral("已撤销上次运行，工作簿恢复原样"));
    everysheet::ShowNotice("已把工作簿恢复成上次运行之前的样子：" + entry.workbook);
  }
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

void TForm_main::SetBusy(bool busy) {
  QPushButton* button = ui_->Button2;
  button->setProperty("busy", busy);
  // Polishing anew would give the button the style's default font instead of the window's.
  const QFont caption = button->font();
  button->style()->unpolish(button);
  button->style()->polish(button);
  button->setFont(caption);
  ui_->Button3->setEnabled(!busy);
  ui_->Button4->setEnabled(!busy && last_run_.has_value());
  if (busy) {
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
  } else {
    QGuiApplication::restoreOverrideCursor();
  }
  ShowState();
}

void TForm_main::OnWaitStep(BusyStep step) {
  wait_step_ = step;
  ShowState();
}

void TForm_main::ShowState() {
  QProgressBar* bar = ui_->ProgressBar1;
  const bool waiting = running_ && wait_step_ != BusyStep::kIdle;
  if (waiting) {
    bar->setRange(0, 0);
    bar->show();
  } else {
    bar->setRange(0, bar_.maximum);
    bar->setValue(bar_.value);
    bar->setVisible(bar_.visible);
  }
  if (running_) {
    const BusyState shown = waiting ? BusyState{wait_step_, 0, 0} : run_state_;
    SetStatus(QString::fromStdString(StatusText(shown)));
  }
}

void TForm_main::SetStatus(const QString& text, const QString& detail) {
  ui_->Label6->setText(text);
  ui_->Label6->setToolTip(detail.isEmpty() ? text : detail);
}

void TForm_main::CleanFileName() {
  const QString cleaned = CleanName(ui_->Edit1->text());
  if (cleaned != ui_->Edit1->text()) ui_->Edit1->setText(cleaned);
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
  if (watched == ui_->Edit1 && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
    ui_->Edit1->paste();
    CleanFileName();
    return true;
  }
  if (watched == ui_->Edit1 && event->type() == QEvent::ContextMenu) {
    // The menu's own paste, followed by the clean-up.
    std::unique_ptr<QMenu> menu(ui_->Edit1->createStandardContextMenu());
    for (QAction* action : menu->actions()) {
      if (action->objectName() != QLatin1String("edit-paste")) continue;
      disconnect(action, &QAction::triggered, nullptr, nullptr);
      connect(action, &QAction::triggered, this, [this] {
        ui_->Edit1->paste();
        CleanFileName();
      });
    }
    menu->exec(static_cast<QContextMenuEvent*>(event)->globalPos());
    return true;
  }
  const bool onto_file_name = watched == ui_->Edit1;
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (!DroppedFile(drag->mimeData()) && !(onto_file_name && drag->mimeData()->hasText())) {
        return false;
      }
      drag->acceptProposedAction();
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      std::optional<QString> file = DroppedFile(drop->mimeData());
      if (!file && onto_file_name && drop->mimeData()->hasText()) {
        file = CleanName(drop->mimeData()->text());
      }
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
