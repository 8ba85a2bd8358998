/*
 * Holds the ordered fallback list in a function-local static, built on the first call and shared
 * by reference afterwards.
 */
#include "desktop/window_font.h"

namespace everysheet {

const std::vector<std::string>& WindowFontSubstitutes() {
  static const std::vector<std::string> faces = {
      "SimSun",         "NSimSun",           "AR PL UMing CN",     "AR PL UMing TW",
      "AR PL UMing HK", "Noto Serif CJK SC", "Source Han Serif SC"};
  return faces;
}

}  // namespace everysheet
