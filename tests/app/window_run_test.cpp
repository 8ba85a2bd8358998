// Whole runs through the window on real .xlsx workbooks, with the program's own engine;
// openpyxl makes the workbooks and reads the results.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/Unit_main.h"
#include "spreadsheet/default_application.h"
#include "tests/app/modal_box_watcher.h"

using everysheet::testing::ModalBoxWatcher;

class WindowRunTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir folder_;
  QString workbook_;

  static QString Tool(const QStringList& arguments) {
    QProcess tool;
    tool.start(QStringLiteral(EVERYSHEET_TEST_PYTHON),
               QStringList{QStringLiteral(EVERYSHEET_WORKBOOK_TOOL)} + arguments);
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0) {
      qFatal("workbook_tool failed: %s", tool.readAllStandardError().constData());
    }
    return QString::fromUtf8(tool.readAllStandardOutput());
  }

  QByteArray FileBytes() const {
    QFile file(workbook_);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // Fills the window as a user would and presses the start button; returns the texts of the
  // boxes that came up.
  QStringList Run(const QString& operation, const QString& parameter1, const QString& parameter2) {
    everysheet::TForm_main window(everysheet::MakeApplicationFactory(everysheet::Engine::kAuto));
    window.show();
    window.findChild<QLineEdit*>("Edit1")->setText(workbook_);
    auto* list = window.findChild<QComboBox*>("ComboBox1");
    list->setEditText(operation);
    window.findChild<QLineEdit*>("Edit2")->setText(parameter1);
    window.findChild<QLineEdit*>("Edit3")->setText(parameter2);
    ModalBoxWatcher watcher;
    QTest::mouseClick(window.findChild<QPushButton*>("Button2"), Qt::LeftButton);
    QStringList texts;
    for (const auto& box : watcher.boxes()) texts.append(box.text);
    return texts;
  }

 private slots:
  void init() {
    QVERIFY(folder_.isValid());
    workbook_ = folder_.filePath(QString("周报 %1.xlsx").arg(QTest::currentTestFunction()));
  }

  void countingRunEditsEveryWorksheet() {
    Tool({"make", workbook_});
    QCOMPARE(Run("递增式替换单元格", "第%d周", "1"), QStringList{"软件圆满完全您交给的任务！"});
    QCOMPARE(Tool({"dump", workbook_}),
             QString("[\"第1周\", 42, \"keep\"]\n[\"第2周\", 42, \"keep\"]\n"
                     "[\"第3周\", 42, \"keep\"]\n"));
  }

  void typedTextThatIsNoItemChangesNoCell() {
    Tool({"make", workbook_});
    QCOMPARE(Run("随便写的", "x", ""), QStringList{"软件圆满完全您交给的任务！"});
    QCOMPARE(Tool({"dump", workbook_}),
             QString("[\"a\", 42, \"keep\"]\n[\"b\", 42, \"keep\"]\n[\"c\", 42, \"keep\"]\n"));
  }

  void failedRunLeavesTheFileAndSaysWhy() {
    Tool({"make", workbook_, "na"});
    const QByteArray before = FileBytes();
    QCOMPARE(Run("单元格后增加内容", "!", ""), QStringList{"无效的变量类型转换."});
    QCOMPARE(FileBytes(), before);
  }
};

QTEST_MAIN(WindowRunTest)
#include "window_run_test.moc"
