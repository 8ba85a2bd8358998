// The one exception type of the program: it carries the message the user will read.
#pragma once

#include <stdexcept>
#include <string>

namespace everysheet {

// Thrown by the core and by every spreadsheet engine when a run cannot go on. what() is the
// user's message (UTF-8), ready to be shown as it stands.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace everysheet
