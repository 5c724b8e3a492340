/*
 * Chooses between the Chinese source texts and an English translator by locale name.
 * LanguageOfEnvironment picks one variable and passes it to LanguageOfLocale; UseLanguage installs
 * or removes the catalogue and records the language that CurrentLanguage returns.
 */
#include "gui/Language.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTranslator>

#include <cstdlib>

namespace webward {

namespace {

// One language for the process; the catalogue is the application's child.
TLanguage currentLanguage = TLanguage::Chinese;
QPointer<QTranslator> englishCatalogue;

}  // namespace

TLanguage LanguageOfLocale(std::string_view name) {
    // "en_US.UTF-8" is cut at "_" to "en"; without a separator, as in "zh", the whole name is
    // kept.
    const std::string_view language = name.substr(0, name.find_first_of("_.@-"));
    if (language.empty() || language == "C" || language == "POSIX" || language == "zh") return TLanguage::Chinese;
    return TLanguage::English;
}

TLanguage LanguageOfEnvironment() {
    if (const char* list = std::getenv("LANGUAGE")) {
        const std::string_view entries(list);
        // Leading colons are skipped: ":en:zh" gives first 1 and the entry "en". A list of colons
        // alone falls through to the variables below.
        const std::size_t first = entries.find_first_not_of(':');
        if (first != std::string_view::npos) {
            return LanguageOfLocale(entries.substr(first, entries.find(':', first) - first));
        }
    }
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) return LanguageOfLocale(value);
    }
    return TLanguage::Chinese;
}

void UseLanguage(TLanguage language) {
    if (englishCatalogue) {
        QCoreApplication::removeTranslator(englishCatalogue);
        delete englishCatalogue;
    }
    // Set before the catalogue is tried, so each early return below leaves it matching the texts.
    currentLanguage = TLanguage::Chinese;
    if (language != TLanguage::English) return;
    auto* catalogue = new QTranslator(QCoreApplication::instance());
    // Built into the program: a catalogue that does not load leaves the Chinese texts.
    if (!catalogue->load(":/i18n/webward_en.qm") || !QCoreApplication::installTranslator(catalogue)) {
        delete catalogue;
        return;
    }
    englishCatalogue = catalogue;
    currentLanguage = TLanguage::English;
}

TLanguage CurrentLanguage() { return currentLanguage; }

}  // namespace webward
