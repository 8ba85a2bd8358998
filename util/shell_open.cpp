#include "util/shell_open.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QString>
#include <QUrl>

namespace everysheet {

bool ShellOpen(const std::string& target, const std::string& parameters) {
  if (target.empty() || !parameters.empty()) return false;
  const QString text = QString::fromStdString(target);
  QUrl url(text, QUrl::TolerantMode);
  // A one-letter "scheme" is a drive letter, and text without a scheme is a path.
  if (!url.isValid() || url.scheme().size() < 2) {
    url = QUrl::fromLocalFile(QFileInfo(text).absoluteFilePath());
  }
  return QDesktopServices::openUrl(url);
}

}  // namespace everysheet
