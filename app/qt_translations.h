// Qt's own texts (dialog buttons, the file chooser) in the user's language.
#pragma once

#include <QLocale>

namespace everysheet {

// Loads Qt's translations for |locale| from Qt's translations folder, or from a
// "translations" folder beside the program, and installs them in the application. Returns
// false, changing nothing, when none is found (English stays). Needs a QCoreApplication.
bool InstallQtTranslations(const QLocale& locale);

// The window speaks Chinese whatever the user's locale: Qt's own texts beside it too.
bool InstallChineseQtTranslations();

}  // namespace everysheet
