#include "util/about.h"

namespace everysheet {

std::string_view ProgramVersion() { return EVERYSHEET_VERSION; }

std::string VersionText(std::string_view program) {
  std::string text(program);
  text += ' ';
  text += ProgramVersion();
  text +=
      "\n"
      "Copyright (c) 2027 the everysheet developers\n"
      "License MIT: <https://opensource.org/license/mit>\n"
      "This is free software: you are free to change and redistribute it.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n";
  return text;
}

}  // namespace everysheet
