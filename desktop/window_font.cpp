#include "desktop/window_font.h"

namespace everysheet {
namespace {

const std::vector<std::string>& SongNames() {
  static const std::vector<std::string> faces = {"SimSun", "NSimSun"};
  return faces;
}

const std::vector<std::string>& ChineseFaces() {
  static const std::vector<std::string> faces = {"AR PL UMing CN", "AR PL UMing TW",
                                                 "AR PL UMing HK", "Noto Serif CJK SC",
                                                 "Source Han Serif SC"};
  return faces;
}

// Go (Debian's fonts-go) is as narrow as "宋体"'s Latin letters and tells l, 1, I and | apart;
// DejaVu Sans, on every Debian desktop, at least l from 1.
const std::vector<std::string>& LatinFaces() {
  static const std::vector<std::string> faces = {"Go", "DejaVu Sans"};
  return faces;
}

std::vector<std::string> Joined(std::initializer_list<const std::vector<std::string>*> lists) {
  std::vector<std::string> faces;
  for (const std::vector<std::string>* list : lists)
    faces.insert(faces.end(), list->begin(), list->end());
  return faces;
}

}  // namespace

const std::vector<std::string>& WindowFontSubstitutes() {
  static const std::vector<std::string> faces = Joined({&SongNames(), &ChineseFaces()});
  return faces;
}

const std::vector<std::string>& WindowFontFallbacks() {
  static const std::vector<std::string> faces =
      Joined({&SongNames(), &LatinFaces(), &ChineseFaces()});
  return faces;
}

}  // namespace everysheet
