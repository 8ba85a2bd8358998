// Small workbook packages built in the tests with minizip, and a look inside saved ones.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "deflate/byte_edit.h"

namespace everysheet::xlsx::testing {

struct TestEntry {
  std::string name;
  std::string content;
  bool stored = false;
};

// A zip holding |entries| in that order (deflated unless stored; ZIP64 headers when |zip64|).
std::string BuildZip(const std::vector<TestEntry>& entries, bool zip64 = false);

// |zip| with its directory records written the way ZIP64 writers do for large parts: each chosen
// field (uncompressed size, compressed size, local header offset) set to 0xFFFFFFFF and its
// value moved into a ZIP64 extra field.
struct Zip64Fields {
  bool uncompressed = false;
  bool compressed = false;
  bool offset = false;
};
std::string WithZip64Directory(const std::string& zip, Zip64Fields fields);

// The parts of a workbook with the given worksheets (name → sheetData content), a styles part
// with cell formats 0 (General), 1 (date, id 14), 2 (custom "yyyy\"年\"m\"月\"") and 3
// (unlocked), and, when |shared_strings| is not empty, a shared string table holding them.
std::vector<TestEntry> WorkbookEntries(
    const std::vector<std::pair<std::string, std::string>>& sheets,
    const std::vector<std::string>& shared_strings, const std::string& workbook_extra = "");

// What a package holds: per entry name, its content and its raw data and CRC.
struct SavedEntry {
  std::string content;
  std::string raw;
  uint32_t crc = 0;
  uint32_t dos_date = 0;
};
struct SavedPackage {
  std::vector<std::string> names;  // in order
  std::map<std::string, SavedEntry> entries;
};
SavedPackage ReadPackage(const std::string& zip);

}  // namespace everysheet::xlsx::testing
