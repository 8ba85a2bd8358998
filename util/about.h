// The program's name, version and licence, said the same way by every program of the project:
// the command line's and the windows' --version, and the windows' About entries.
#pragma once

#include <string>
#include <string_view>

namespace everysheet {

// The release, such as "0.1.0".
std::string_view ProgramVersion();

// "PROGRAM VERSION", the copyright line of LICENSE and the licence, one line each with '\n'
// after it, in the form GNU programs print for --version.
std::string VersionText(std::string_view program);

}  // namespace everysheet
