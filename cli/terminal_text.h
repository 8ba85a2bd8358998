// Text from outside (file names, cell texts, worksheet names, messages that quote them) made
// safe to print on a terminal: nothing in it can move the cursor, change colours, reorder the
// line or break it, whatever the workbook or the file system holds.
#pragma once

#include <string>
#include <string_view>

namespace everysheet::cli {

enum class TerminalQuoting {
  kPlain,   // a message or a path: backslashes as they are (a Windows path keeps its look)
  kExact,   // a name shown alone: backslashes doubled, so that every escape reads one way
  kQuoted,  // a text between double quotes: backslashes doubled and quotes escaped
};

// |text| with what a terminal would act on shown as an escape instead: line breaks and tabs as
// \n, \r and \t; the other C0 controls and DEL as \x1b and the like; the C1 controls (which
// some terminals take as escape sequences), the bidirectional controls (U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069) and the line and paragraph separators (U+2028, U+2029) as
// \u009b and the like; a byte that is no well-formed UTF-8 as \xNN.
std::string TerminalText(std::string_view text, TerminalQuoting quoting = TerminalQuoting::kPlain);

}  // namespace everysheet::cli
