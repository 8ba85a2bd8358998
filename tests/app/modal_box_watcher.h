// Answers the program's modal message boxes in a test: each box that comes up is recorded and
// closed with its OK button, so code that waits for the user can run to its end.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <vector>

namespace everysheet::testing {

struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  bool stays_on_top = false;
  Qt::WindowModality modality = Qt::NonModal;
  bool has_parent = false;
};

class ModalBoxWatcher : public QObject {
 public:
  // |while_up| runs while each box is shown, before it is closed.
  explicit ModalBoxWatcher(std::function<void(const SeenBox&)> while_up = {})
      : while_up_(std::move(while_up)) {
    connect(&timer_, &QTimer::timeout, this, &ModalBoxWatcher::Poll);
    timer_.start(5);
  }

  const std::vector<SeenBox>& boxes() const { return boxes_; }

 private:
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    SeenBox seen{box->windowTitle(),
                 box->text(),
                 box->icon(),
                 box->standardButtons(),
                 box->windowFlags().testFlag(Qt::WindowStaysOnTopHint),
                 box->windowModality(),
                 box->parentWidget() != nullptr};
    boxes_.push_back(seen);
    if (while_up_) while_up_(seen);
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
      ok->click();
    } else {
      box->reject();
    }
  }

  std::function<void(const SeenBox&)> while_up_;
  std::vector<SeenBox> boxes_;
  QTimer timer_;
};

}  // namespace everysheet::testing
