/*
 * Reads a signature database from disk into a shared set and compiles its matcher on demand.
 * LoadSignatureSet checks the list first and builds the set only when a usable signature is in it.
 * Compiling waits for the first call of Compiled, so a caller that needs just the list or the date
 * does not pay for it.
 */
#include "engine/SignatureSet.h"

#include "platform/GbkText.h"

namespace webward {

TSignatureSet::TSignatureSet(TSignatureList list, std::string date, TEngine engine)
    : list_(std::move(list)), date_(std::move(date)), engine_(engine) {}

const TCompiledSignatures& TSignatureSet::Compiled() const {
    // Callers that arrive meanwhile wait here until the first has finished. If compiling throws,
    // the flag stays unset and the next call tries again.
    std::call_once(compiledOnce_, [this] { compiled_ = std::make_unique<const TCompiledSignatures>(list_, engine_); });
    return *compiled_;
}

TResult<TSignatureSetPtr> LoadSignatureSet(const std::string& path, std::string* warning, TEngine engine) {
    const std::string shown = PathToOs(path);
    TSignatureList list;
    std::string date;
    std::size_t undecodable = 0;
    auto lines = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " line" : " lines"); };
    switch (LoadSignatureListFrom(path, list, date, &undecodable)) {
        case kLoadOk:
            break;
        case kLoadMissing:
            return Failure(shown + ": no such signature file");
        default:
            return Failure(shown + ": cannot read the signature file");
    }
    if (UsableSignatures(list) == 0) {
        return Failure(shown + ": not a signature database (it holds no usable signature" +
                       (undecodable ? ", and " + lines(undecodable) + " that cannot be read)" : ")"));
    }
    if (undecodable && warning) *warning = lines(undecodable) + " of " + shown + " could not be read";
    return TSignatureSetPtr(std::make_shared<const TSignatureSet>(std::move(list), std::move(date), engine));
}

}  // namespace webward
