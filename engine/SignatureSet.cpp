/*
 * Turns the bytes of a signature file into an immutable set that several owners can share, and
 * puts off compiling its matcher until someone asks for it. LoadSignatureSet reads, parses and
 * checks the file, and hands out a set when at least one signature is usable. Compiled then builds
 * the matcher from the stored list, engine and keep setting.
 */
#include "engine/SignatureSet.h"

#include "engine/FileDigests.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"

namespace webward {

TSignatureSet::TSignatureSet(TSignatureList list, std::string date, TEngine engine, std::string digest,
                             std::optional<TKeptDatabase> keep)
    : list_(std::move(list)), date_(std::move(date)), engine_(engine), digest_(std::move(digest)), keep_(std::move(keep)) {}

const TCompiledSignatures& TSignatureSet::Compiled() const {
    // Callers that arrive during the build wait for it to finish. If the build throws, the flag
    // stays unset and the next caller tries again.
    std::call_once(compiledOnce_, [this] {
        compiled_ = std::make_unique<const TCompiledSignatures>(list_, engine_, keep_ ? &*keep_ : nullptr);
    });
    return *compiled_;
}

TResult<TSignatureSetPtr> LoadSignatureSet(const std::string& path, std::string* warning, TEngine engine,
                                           std::optional<TKeptDatabase> keep) {
    const std::string shown = PathToOs(path);
    TSignatureList list;
    std::string date;
    std::size_t undecodable = 0;
    auto lines = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " line" : " lines"); };
    // Read once: the digest is of the very bytes the list comes from, whatever replaces the file.
    std::string contents;
    const TResult<TReadStatus> read = FileExists(path) ? ReadFileContents(path, contents) : TReadStatus::Missing;
    // Covers a file absent at the check and one that vanished before the read.
    if (read && *read == TReadStatus::Missing) return Failure(shown + ": no such signature file");
    if (!read || *read != TReadStatus::Ok) return Failure(shown + ": cannot read the signature file");
    if (LoadSignatureListFromText(contents, list, date, &undecodable) != kLoadOk) {
        return Failure(shown + ": cannot read the signature file");
    }
    // Parsing alone proves little, since damaged lines decode without failing; the count of usable
    // signatures decides.
    if (UsableSignatures(list) == 0) {
        return Failure(shown + ": not a signature database (it holds no usable signature" +
                       (undecodable ? ", and " + lines(undecodable) + " that cannot be read)" : ")"));
    }
    if (undecodable && warning) *warning = lines(undecodable) + " of " + shown + " could not be read";
    return TSignatureSetPtr(
        std::make_shared<const TSignatureSet>(std::move(list), std::move(date), engine, Sha256(contents), std::move(keep)));
}

}  // namespace webward
