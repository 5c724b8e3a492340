/*
 * Maps language names in signature attributes, and suffixes of file names, to language bits
 * through two fixed tables. The resulting bits meet in LanguageApplies, which decides whether a
 * signature is tried on a file.
 */
#include "engine/ScriptLanguage.h"

#include <array>
#include <utility>

#include "platform/GbkText.h"

namespace webward {

namespace {

constexpr std::array<std::pair<std::string_view, TLanguages>, 5> kNames = {{
    {"php", kLanguagePhp}, {"asp", kLanguageAsp}, {"aspx", kLanguageAspx}, {"jsp", kLanguageJsp}, {"any", kLanguageAny}}};

// Suffixes stand in upper case because LanguageOfName upper-cases before comparing.
constexpr std::array<std::pair<std::string_view, TLanguages>, 25> kSuffixes = {{
    {"PHP", kLanguagePhp},  {"PHP3", kLanguagePhp},  {"PHP4", kLanguagePhp},   {"PHP5", kLanguagePhp},
    {"PHP6", kLanguagePhp}, {"PHP7", kLanguagePhp},  {"PHP8", kLanguagePhp},   {"PHTML", kLanguagePhp},
    {"PHT", kLanguagePhp},  {"PHPS", kLanguagePhp},  {"INC", kLanguagePhp},    {"ASP", kLanguageAsp},
    {"ASA", kLanguageAsp},  {"CER", kLanguageAsp},   {"CDX", kLanguageAsp},    {"ASPX", kLanguageAspx},
    {"ASHX", kLanguageAspx}, {"ASMX", kLanguageAspx}, {"ASCX", kLanguageAspx}, {"ASAX", kLanguageAspx},
    {"SVC", kLanguageAspx}, {"CSHTML", kLanguageAspx}, {"JSP", kLanguageJsp},  {"JSPX", kLanguageJsp},
    {"JSPF", kLanguageJsp}}};

}  // namespace

std::optional<TLanguages> LanguageNamed(std::string_view name) {
    for (const auto& [text, language] : kNames) {
        if (text == name) return language;
    }
    // No value, rather than 0, since a scope of 0 would mean every file.
    return std::nullopt;
}

TLanguages LanguageOfName(std::string_view fileName) {
    // The last dot decides: "a.php.jpg" has the suffix "JPG" and gives 0.
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return 0;
    // Blanks after the suffix do not change the file's type for the file walk either, and a
    // server that drops them (as Windows does) runs "x.php " as PHP.
    const std::string_view text = Trim(fileName.substr(dot + 1));
    // Six is the length of the longest table entry, "CSHTML"; a longer entry would need this limit
    // raised.
    if (text.size() > 6) return 0;
    const std::string suffix = UpperCase(text);
    for (const auto& [text, language] : kSuffixes) {
        if (text == suffix) return language;
    }
    return 0;
}

}  // namespace webward
