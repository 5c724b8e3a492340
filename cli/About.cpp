/*
 * Answers a program's --version and --help, building the version text on each call by loading the
 * signature set and asking for the normaliser and data folder, so a failed load shows up in the
 * text instead of ending the program.
 */
#include "cli/About.h"

#include <cstdio>

#include "engine/Normaliser.h"
#include "engine/SignatureDatabase.h"
#include "engine/SignatureSet.h"
#include "platform/DataFolder.h"
#include "platform/GbkText.h"

namespace webward {

std::string_view WebwardVersion() { return WEBWARD_VERSION; }

std::string VersionText(std::string_view program) {
    std::string text = std::string(program) + " " WEBWARD_VERSION "\n";
    const std::string path = DefaultSignatureFile();
    text += "signatures: ";
    if (const TResult<TSignatureSetPtr> set = LoadSignatureSet(path)) {
        text += Gb18030ToUtf8Lossy((*set)->Date()) + ", " + std::to_string((*set)->List().size()) + " signatures in " +
                PathToOs(path);
    } else {
        text += "none usable (" + set.Error() + ")";
    }
#ifdef WEBWARD_HAVE_HYPERSCAN
    text += "\nengine: Hyperscan " WEBWARD_HYPERSCAN_VERSION ", with the built-in automaton as fallback\n";
#else
    text += "\nengine: the built-in automaton\n";
#endif
    text += std::string("normal form: ") + NormaliserName(BestNormaliser()) + " (chosen for this processor)\n";
    const TDataFolderChoice data = ChooseDataFolder(CurrentPlace());
    text += "data folder: " + (data.Path.empty() ? data.Error : data.Path) + "\n";
    return text;
}

// Gives the exit status once it has answered, or nothing when the caller should handle the
// arguments itself; "--version extra" has argc 3 and so is left to the caller.
std::optional<int> AnswerAbout(int argc, char** argv, std::string_view program, std::string_view help) {
    if (argc != 2) return std::nullopt;
    const std::string_view arg = argv[1];
    if (arg == "--version") {
        std::fputs(VersionText(program).c_str(), stdout);
    } else if (arg == "--help" || arg == "-h") {
        // Written by length, since a string_view need not end in a null byte.
        std::fwrite(help.data(), 1, help.size(), stdout);
    } else {
        return std::nullopt;
    }
    // Output to a pipe or file is buffered, so a full disk may show only at this flush, which then
    // gives status 2.
    return std::fflush(stdout) == 0 ? 0 : 2;
}

}  // namespace webward
