// The entry point of the LibreOffice engine's module (see spreadsheet/libreoffice_module.h).
#include "libreoffice/libreoffice_application.h"
#include "spreadsheet/libreoffice_module.h"

extern "C" everysheet::Application* everysheet_create_libreoffice_application() {
  return everysheet::CreateLibreOfficeApplication().release();
}
