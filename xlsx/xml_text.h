// Text as SpreadsheetML carries it: XML escaping, the _xHHHH_ form for characters that XML 1.0
// cannot hold, and the checks a text must pass before it goes into a cell.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace everysheet::xlsx {

// Escapes |value| for an attribute value in double quotes.
std::string EscapeAttribute(std::string_view value);

// The content of a <t> element holding |text| (UTF-8): XML-escaped, with characters XML 1.0
// cannot carry (and a literal "_xHHHH_") in the _xHHHH_ form that spreadsheet applications
// read back.
std::string EscapeCellText(std::string_view text);

// Whether a <t> holding |text| needs xml:space="preserve" to keep its blanks.
bool NeedsSpacePreserve(std::string_view text);

// Undoes the _xHHHH_ form in text read from a cell or a shared string.
std::string DecodeCellText(std::string_view text);

}  // namespace everysheet::xlsx

namespace everysheet::xlsx {
// Escapes text content that is not cell text (a formula, for instance): &, < and > only.
std::string EscapeXmlText(std::string_view text);
}  // namespace everysheet::xlsx
