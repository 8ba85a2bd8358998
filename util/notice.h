// The notice box: tells the user something and waits until they have read it.
#pragma once

#include <string>

namespace everysheet {

// Shows |text| (UTF-8) in a modal information box captioned "提示" with one OK button that
// stays above all other windows. The box belongs to the application, not to one of its windows,
// and blocks input to all of them while it is up. Returns once the user has closed it. Needs a
// QApplication.
void ShowNotice(const std::string& text);

}  // namespace everysheet
