// The command line's own texts in the user's language: English as written here, Chinese under
// a Chinese locale, from the gettext catalogue installed beside the program. The run's messages
// are the system's Chinese texts in every language and do not pass through here.
#pragma once

#include <initializer_list>
#include <string>

namespace everysheet::cli {

// Makes the texts follow the locale's messages category (LC_ALL, LC_MESSAGES, LANG), reading the
// catalogues from the share/locale folder beside the running program's folder. The other
// categories stay "C": numbers and letter case are read and written the same way whatever the
// locale.
void SetUpLanguage();

// |english| in the user's language; each "%s" in it is replaced by the next of |values|.
std::string Tr(const char* english, std::initializer_list<std::string> values = {});

}  // namespace everysheet::cli
