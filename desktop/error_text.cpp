#include "desktop/error_text.h"

#include "util/text.h"

namespace everysheet {

std::string ApplicationTitle(std::string_view executable_path) {
  std::string_view name = executable_path;
  if (const size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  name = name.substr(0, name.find('.'));
  std::string title(name);
  for (size_t i = 1; i < title.size(); ++i) title[i] = AsciiLower(title[i]);
  return title;
}

std::string WithClosingPeriod(std::string message) {
  // In UTF-8 a character beyond ASCII ends in a byte of 0x80 or more, so the last byte tells.
  if (message.empty() || static_cast<unsigned char>(message.back()) <= '.') return message;
  message += '.';
  return message;
}

}  // namespace everysheet
