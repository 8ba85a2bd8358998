#include "util/notice.h"

#include <QMessageBox>
#include <QString>

namespace everysheet {

void ShowNotice(const std::string& text) {
  QMessageBox box(QMessageBox::Information, QStringLiteral("提示"), QString::fromStdString(text),
                  QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.exec();
}

}  // namespace everysheet
