#include "app/error_box.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "desktop/error_text.h"

namespace everysheet {

QString ApplicationTitle(const QString& executable_path) {
  return QString::fromStdString(everysheet::ApplicationTitle(executable_path.toStdString()));
}

QString WithClosingPeriod(const QString& message) {
  return QString::fromStdString(everysheet::WithClosingPeriod(message.toStdString()));
}

void ShowErrorBox(const std::string& message) {
  QMessageBox box(QMessageBox::Critical, ApplicationTitle(QCoreApplication::applicationFilePath()),
                  WithClosingPeriod(QString::fromStdString(message)), QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

}  // namespace everysheet
