// Qt's own texts in Chinese once its translations for the user's locale are loaded.
#include "app/qt_translations.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "tests/app/test_mode.h"

class QtTranslationsTest : public QObject {
  Q_OBJECT

 private slots:
  // The window's own choice: Chinese, though the user's locale is English.
  void chineseWhateverTheLocale() {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QVERIFY(everysheet::InstallChineseQtTranslations());
    QFileDialog chooser;
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    QCOMPARE(chooser.findChild<QLabel*>("lookInLabel")->text(), QString("查找范围："));
  }

  void dialogsSpeakChinese() {
    QVERIFY(everysheet::InstallQtTranslations(QLocale(QLocale::Chinese, QLocale::China)));
    QMessageBox box(QMessageBox::Critical, "t", "x", QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QString("确定"));
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QString("取消"));

    QFileDialog chooser;
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    QCOMPARE(chooser.findChild<QLabel*>("lookInLabel")->text(), QString("查找范围："));
    QStringList buttons;
    for (auto* button : chooser.findChildren<QPushButton*>()) buttons.append(button->text());
    QVERIFY2(buttons.contains("打开(&O)") && buttons.contains("取消"),
             qPrintable(buttons.join(",")));
  }

  void aLanguageWithoutTranslationsChangesNothing() {
    QVERIFY(!everysheet::InstallQtTranslations(QLocale(QLocale::Zulu)));
  }
};

QTEST_MAIN(QtTranslationsTest)
#include "qt_translations_test.moc"
