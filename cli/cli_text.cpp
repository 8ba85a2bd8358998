#include "cli/cli_text.h"

#include <filesystem>
#include <vector>

#ifdef EVERYSHEET_HAVE_GETTEXT
#include <libintl.h>

#include <clocale>
#endif

namespace everysheet::cli {
namespace {

constexpr char kDomain[] = "everysheet-cli";

}  // namespace

void SetUpLanguage() {
#ifdef EVERYSHEET_HAVE_GETTEXT
  std::setlocale(LC_MESSAGES, "");
  std::error_code failed;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
  if (failed) return;
  const std::filesystem::path folder = program.parent_path().parent_path() / "share" / "locale";
  bindtextdomain(kDomain, folder.string().c_str());
  bind_textdomain_codeset(kDomain, "UTF-8");
#endif
}

std::string Tr(const char* english, std::initializer_list<std::string> values) {
#ifdef EVERYSHEET_HAVE_GETTEXT
  std::string text = dgettext(kDomain, english);
#else
  std::string text = english;
#endif
  // "%s" takes the next value, "%2$s" the second (a translation may put them in another order).
  const std::vector<std::string> given(values);
  std::string filled;
  size_t next = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    size_t index = next;
    size_t end = i + 2;
    if (text[i] == '%' && i + 3 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9' &&
        text[i + 2] == '$' && text[i + 3] == 's') {
      index = static_cast<size_t>(text[i + 1] - '1');
      end = i + 4;
    } else if (!(text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's')) {
      filled += text[i];
      continue;
    }
    if (index >= given.size()) {
      filled += text[i];
      continue;
    }
    filled += given[index];
    next = index + 1;
    i = end - 1;
  }
  text = filled;
  return text;
}

}  // namespace everysheet::cli
