// The script languages a signature can be limited to, and the language of a file by its name.
//
// A signature written for one language reads ordinary code of another as a back door (a classic
// ASP idiom is a plain PHP comparison), so a signature may name the languages it applies to; a
// file is tested only against the signatures of its own language and those that name none.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace webward {

// A set of languages, a bit each.
using TLanguages = std::uint8_t;
inline constexpr TLanguages kLanguagePhp = 1;
inline constexpr TLanguages kLanguageAsp = 2;     // classic ASP
inline constexpr TLanguages kLanguageAspx = 4;    // ASP.NET
inline constexpr TLanguages kLanguageJsp = 8;
inline constexpr TLanguages kLanguageAny = 0x40;  // said explicitly: every file, whatever its name
inline constexpr TLanguages kLanguageUnknown = 0x80;  // a name this reader does not know: no file

// The language named by a signature's attribute ("php", "asp", "aspx", "jsp", "any"), or nothing.
std::optional<TLanguages> LanguageNamed(std::string_view name);

// The language of a file by the suffix of its name (letter case and blanks after it ignored):
// PHP (php, php3-php8, phtml, pht, phps, inc), classic ASP (asp, asa, cer, cdx), ASP.NET (aspx,
// ashx, asmx, ascx, asax, svc, cshtml) or JSP (jsp, jspx, jspf); 0 for any other file.
TLanguages LanguageOfName(std::string_view fileName);

// True when a signature limited to `scope` (0: not limited) is tried on a file of `language`.
inline bool LanguageApplies(TLanguages scope, TLanguages language) {
    return scope == 0 || (scope & kLanguageAny) != 0 || (scope & language) != 0;
}

}  // namespace webward
