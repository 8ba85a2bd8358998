// The texts of the error box that reports a failed run: its caption, the application title,
// and the message with its closing period.
#pragma once

#include <string>
#include <string_view>

namespace everysheet {

// The application's title: the executable's file name without its folder ("/" or "\"), cut
// at its first ".", every ASCII letter after the first character in lower case
// ("/usr/bin/EverySheet.bin" gives "Everysheet"; "C:\Tools\EVERYSHEET.EXE" too).
std::string ApplicationTitle(std::string_view executable_path);

// |message| (UTF-8) with a period added, unless it is empty or ends in a control character, a
// blank or one of the ASCII punctuation marks "!" to "."; any other last character, a Chinese
// one included, gets the period.
std::string WithClosingPeriod(std::string message);

}  // namespace everysheet
