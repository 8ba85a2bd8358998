// The error box of a failed run, its caption (the application title) and the period rule, and
// the desktop routines the window uses: the notice box and opening a web address or document.
#include "app/error_box.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QTest>
#include <QUrl>

#include "tests/app/modal_box_watcher.h"
#include "tests/app/test_mode.h"
#include "util/notice.h"
#include "util/shell_open.h"

using everysheet::testing::ModalBoxWatcher;
using everysheet::testing::SeenBox;

namespace {

class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> urls;
 public slots:
  void Open(const QUrl& url) { urls.append(url); }
};

}  // namespace

class ErrorBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void closingPeriod_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "File not found"
                           << "File not found.";
    QTest::newRow("Chinese") << "无效的变量类型转换"
                             << "无效的变量类型转换.";
    QTest::newRow("full-width mark") << "完成！"
                                     << "完成！.";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("period") << "Done."
                            << "Done.";
    QTest::newRow("exclamation") << "Stop!"
                                 << "Stop!";
    QTest::newRow("quote") << "'x' 不是一个有效的整形值'"
                           << "'x' 不是一个有效的整形值'";
    QTest::newRow("parenthesis") << "(code 5)"
                                 << "(code 5)";
    QTest::newRow("hyphen") << "a -"
                            << "a -";
    QTest::newRow("blank") << "trailing "
                           << "trailing ";
    QTest::newRow("line feed") << "two\nlines\n"
                               << "two\nlines\n";
    QTest::newRow("slash") << "a/"
                           << "a/.";
    QTest::newRow("digit") << "OLE error 80004005"
                           << "OLE error 80004005.";
    QTest::newRow("tilde") << "a~"
                           << "a~.";
  }
  void closingPeriod() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(everysheet::WithClosingPeriod(message), shown);
  }

  void applicationTitle_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("installed") << "/usr/bin/everysheet"
                               << "everysheet";
    QTest::newRow("upper case") << "C:/Tools/EVERYSHEET.EXE"
                                << "Everysheet";
    QTest::newRow("mixed") << "/opt/EverySheet"
                           << "Everysheet";
    QTest::newRow("first dot") << "/opt/every.sheet.bin"
                               << "every";
    QTest::newRow("no folder") << "x"
                               << "x";
  }
  void applicationTitle() {
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(everysheet::ApplicationTitle(path), title);
  }

  void errorBox() {
    ModalBoxWatcher watcher;
    everysheet::ShowErrorBox("打不开 a.xlsx");
    QCOMPARE(watcher.boxes().size(), size_t{1});
    const SeenBox& box = watcher.boxes().front();
    QCOMPARE(box.title, QString("error_box_test"));
    QCOMPARE(box.text, QString("打不开 a.xlsx."));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.modality, Qt::ApplicationModal);
  }

  void notice() {
    ModalBoxWatcher watcher;
    everysheet::ShowNotice("软件圆满完全您交给的任务！");
    QCOMPARE(watcher.boxes().size(), size_t{1});
    const SeenBox& box = watcher.boxes().front();
    QCOMPARE(box.title, QString("提示"));
    QCOMPARE(box.text, QString("软件圆满完全您交给的任务！"));
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(box.stays_on_top);
    QCOMPARE(box.modality, Qt::ApplicationModal);
    QVERIFY(!box.has_parent);
  }

  // The targets reach the desktop as addresses; nothing is run. Handlers stand in for the
  // desktop's browser and file manager.
  void shellOpen() {
    UrlRecorder web;
    UrlRecorder files;
    QDesktopServices::setUrlHandler("https", &web, "Open");
    QDesktopServices::setUrlHandler("file", &files, "Open");

    QVERIFY(everysheet::ShellOpen("https://example.org/a b?x=1;rm -rf", ""));
    QVERIFY(everysheet::ShellOpen("周报 2026.xlsx", ""));
    QVERIFY(!everysheet::ShellOpen("", ""));
    QVERIFY(!everysheet::ShellOpen("https://example.org/", "--new-window"));

    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("file");
    QCOMPARE(web.urls.size(), 1);
    QCOMPARE(web.urls[0].host(), QString("example.org"));
    QCOMPARE(web.urls[0].path(), QString("/a b"));
    QCOMPARE(web.urls[0].query(), QString("x=1;rm -rf"));
    QCOMPARE(files.urls,
             QList<QUrl>{QUrl::fromLocalFile(QDir::current().filePath("周报 2026.xlsx"))});
  }
};

QTEST_MAIN(ErrorBoxTest)
#include "error_box_test.moc"
