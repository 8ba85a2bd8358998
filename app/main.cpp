// everysheet's window program: start-up, the main window, the event loop.
#include <QApplication>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QTimer>

#include "app/Unit_main.h"
#include "app/qt_translations.h"
#include "save/interrupt.h"
#include "spreadsheet/default_application.h"

namespace {

// Hidden switches for the build, not for users:
//   --smoke-test       shows the window and ends the program as soon as it is up, with
//                      status 1 when its skin, banner or icon is missing;
//   --screenshot FILE  fills the window with an example and saves a picture of it to FILE.
struct Switches {
  bool smoke_test = false;
  QString screenshot;
};

Switches ReadSwitches(const QStringList& arguments) {
  Switches switches;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == QLatin1String("--smoke-test")) switches.smoke_test = true;
    if (arguments[i] == QLatin1String("--screenshot") && i + 1 < arguments.size()) {
      switches.screenshot = arguments[++i];
    }
  }
  return switches;
}

void FillExample(everysheet::TForm_main& window) {
  window.findChild<QLineEdit*>(QStringLiteral("Edit1"))
      ->setText(QStringLiteral("/home/office/周报/2026年第四季度.xlsx"));
  window.findChild<QComboBox*>(QStringLiteral("ComboBox1"))->setCurrentIndex(4);
  window.findChild<QLineEdit*>(QStringLiteral("Edit2"))->setText(QStringLiteral("第%d周"));
  window.findChild<QLineEdit*>(QStringLiteral("Edit3"))->setText(QStringLiteral("40"));
}

}  // namespace

int main(int argc, char* argv[]) {
  everysheet::InstallInterruptHandlers();
  QApplication application(argc, argv);
  everysheet::InstallQtTranslations(QLocale::system());
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/everysheet/icon.png")));
  const Switches switches = ReadSwitches(QApplication::arguments());

  // One LibreOffice for the window's runs, ended after the window.
  const everysheet::EngineSession engines;
  everysheet::TForm_main Form_main(everysheet::MakeApplicationFactory, everysheet::BuiltEngines());
  Form_main.show();

  if (switches.smoke_test) {
    // Up, skinned, with its banner and icon: the program was built with its resources.
    QTimer::singleShot(0, &application, [&] {
      const auto* banner = Form_main.findChild<QLabel*>(QStringLiteral("Image1"));
      const bool complete = Form_main.isVisible() && !application.styleSheet().isEmpty() &&
                            banner != nullptr && !banner->pixmap().isNull() &&
                            !QApplication::windowIcon().isNull();
      QApplication::exit(complete ? 0 : 1);
    });
  } else if (!switches.screenshot.isEmpty()) {
    FillExample(Form_main);
    QTimer::singleShot(300, &application, [&] {
      QApplication::exit(Form_main.grab().save(switches.screenshot) ? 0 : 1);
    });
  }
  return application.exec();
}
