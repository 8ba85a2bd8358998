// The window's About entry: a right click on the banner or on the window's background offers
// "关于 everysheet", which shows the program's name, version and licence. The window's controls
// keep their places: the entry lives in the window's context menu only.
#pragma once

class QWidget;

namespace everysheet {

void AddAboutEntry(QWidget& window);

}  // namespace everysheet
