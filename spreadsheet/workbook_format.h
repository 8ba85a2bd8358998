// Telling workbook formats apart by their content, whatever the file is named.
#pragma once

#include <string>

namespace everysheet {

enum class WorkbookFormat {
  kUnreadable,      // missing, unreadable or empty
  kZipPackage,      // a zip: Office Open XML or something else in a zip
  kOpenDocument,    // an OpenDocument package (.ods and the like)
  kEncryptedOoxml,  // an OLE2 container holding an encrypted Office Open XML package
  kOle2,            // another OLE2 container: a legacy Excel workbook (.xls)
  kOther,           // anything else
};

// Looks at the first bytes of the file at |path| (and, for OLE2 containers, at its stream
// names). Never throws.
WorkbookFormat SniffWorkbookFormat(const std::string& path);

}  // namespace everysheet
