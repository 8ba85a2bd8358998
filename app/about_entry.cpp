#include "app/about_entry.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include "util/about.h"

namespace everysheet {

void AddAboutEntry(QWidget& window) {
  const QString title = QStringLiteral("关于 everysheet");
  auto* about = new QAction(title, &window);
  about->setObjectName(QStringLiteral("AboutAction"));
  QObject::connect(about, &QAction::triggered, &window, [&window, title] {
    QMessageBox box(QMessageBox::NoIcon, title, QString::fromStdString(VersionText("everysheet")),
                    QMessageBox::Ok, &window);
    box.setTextFormat(Qt::PlainText);
    box.setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    box.exec();
  });
  window.addAction(about);
  window.setContextMenuPolicy(Qt::ActionsContextMenu);
}

}  // namespace everysheet
