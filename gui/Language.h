// The language of the windows. Their texts are the system's Chinese; a desktop in any other
// language gets the English catalogue, built into the program from gui/translations/.
#pragma once

#include <string_view>

namespace webward {

enum class TLanguage { Chinese, English };

// The language a locale name asks for: "zh_CN.UTF-8", "zh" and the like, or no language at all
// (empty, "C", "C.UTF-8", "POSIX"), keep the Chinese texts; any other language is English.
TLanguage LanguageOfLocale(std::string_view name);

// The language the desktop asks for, read as gettext reads it: the first of LANGUAGE (its first
// entry), LC_ALL, LC_MESSAGES and LANG that is set and not empty.
TLanguage LanguageOfEnvironment();

// Shows the windows made from now on in a language: installs the English catalogue in the
// application, or takes it out again. Needs the application object.
void UseLanguage(TLanguage language);

// The language in use: Chinese until UseLanguage chooses another.
TLanguage CurrentLanguage();

}  // namespace webward
