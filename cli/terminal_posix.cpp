#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "cli/terminal_host.h"

namespace everysheet::cli {

bool IsInteractiveTerminal(int fd) {
  if (isatty(fd) == 0) return false;
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

}  // namespace everysheet::cli
