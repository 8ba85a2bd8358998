#include "app/error_box.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace everysheet {

QString ApplicationTitle(const QString& executable_path) {
  QString title = QFileInfo(executable_path).fileName();
  title.truncate(title.indexOf(u'.') < 0 ? title.size() : title.indexOf(u'.'));
  return title.left(1) + title.mid(1).toLower();
}

QString WithClosingPeriod(const QString& message) {
  if (message.isEmpty() || message.back().unicode() <= u'.') return message;
  return message + u'.';
}

void ShowErrorBox(const std::string& message) {
  QMessageBox box(QMessageBox::Critical, ApplicationTitle(QCoreApplication::applicationFilePath()),
                  WithClosingPeriod(QString::fromStdString(message)), QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

}  // namespace everysheet
