// webward-scan: the manual scan for headless servers.
//
//   webward-scan [--signatures FILE] [--suffixes TEXT] [--exclude DIR]... [--low-risk] [--json]
//                [--quiet] [--jobs N] [--engine hyperscan|automaton] PATH...
//   webward-scan --help | --version
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/About.h"
#include "cli/ScanOutput.h"
#include "engine/SignatureDatabase.h"
#include "engine/SignatureSet.h"
#include "engine/SiteTrust.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"
#include "scan/ParallelScan.h"

using namespace webward;
namespace fs = std::filesystem;

namespace {

constexpr int kExitClean = 0;
constexpr int kExitThreat = 1;
constexpr int kExitError = 2;

constexpr const char* kUsage =
    "usage: webward-scan [--signatures FILE] [--suffixes TEXT] [--exclude DIR]... [--low-risk]\n"
    "                    [--skip-hidden] [--json] [--quiet] [--jobs N] [--engine hyperscan|automaton] PATH...\n";

constexpr const char* kHelp =
    "usage: webward-scan [OPTION]... PATH...\n"
    "Scans the folders PATH for web trojans (webshells) and prints one line per threat:\n"
    "PATH<TAB>SIGNATURE NAME<TAB>SIGNATURE. Exit status: 0 clean, 1 threats found, 2 error or a\n"
    "file that could not be read.\n"
    "\n"
    "  --signatures FILE   the signature database (default: scandata.dll of the data folder,\n"
    "                      else the one beside the program)\n"
    "  --suffixes TEXT     file types to examine, comma-separated (default: every server-side\n"
    "                      script type, PHP, ASP, ASP.NET and JSP); *.* examines every file\n"
    "  --exclude DIR       leave out a folder (repeatable)\n"
    "  --low-risk          count low-risk signatures too\n"
    "  --skip-hidden       leave out folders whose name starts with a dot\n"
    "  --json              one JSON object per line instead of text\n"
    "  --quiet             no progress line on a terminal\n"
    "  --jobs N            threads that read and match files (default: one per processor)\n"
    "  --engine NAME       hyperscan or automaton (default: hyperscan where built)\n"
    "  --help, --version   this text; the version, database and engine\n";

int Fail(const std::string& message, bool usage = false) {
    std::fprintf(stderr, "webward-scan: %s\n%s", message.c_str(), usage ? kUsage : "");
    return kExitError;
}

struct TOptions {
    std::string signatures;
    std::string suffixes{kServerScriptSuffixes};
    std::vector<std::string> excludes;
    std::vector<std::string> paths;
    bool lowRisk = false;
    bool json = false;
    bool quiet = false;
    bool skipHidden = false;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    TEngine engine = TEngine::Hyperscan;
};

// Absolute and without "." or ".." parts, so that a folder and an exclusion typed differently
// still compare equal; no trailing "/" (the walk adds it).
std::string Normalise(const std::string& osPath) {
    std::string normal = fs::absolute(osPath).lexically_normal().string();
    while (normal.size() > 1 && normal.ends_with('/')) normal.pop_back();
    return normal;
}

// Prints threats on standard output and, on a terminal, a progress line on standard error.
class TConsole {
public:
    TConsole(bool json, bool progress) : json_(json), progress_(progress) {}

    void Threat(const TScanRecord& record) {
        ClearProgress();
        std::error_code ignored;
        const std::string line =
            json_ ? ThreatJson(record, fs::file_size(PathToOs(record.FileDir + record.FileName), ignored))
                  : ThreatLine(record);
        std::fprintf(stdout, "%s\n", line.c_str());
        std::fflush(stdout);
    }

    // A file or folder that could not be read: on standard error, or as JSON with the threats.
    void Unreadable(const TScanRecord& record) {
        ClearProgress();
        if (json_) {
            std::fprintf(stdout, "%s\n", UnreadableJson(record).c_str());
            std::fflush(stdout);
        } else {
            std::fprintf(stderr, "%s\n", UnreadableLine(record).c_str());
        }
    }

    // One more file examined; `folder` is where the walk is.
    void Progress(const std::string& folder) {
        ++examined_;
        if (!progress_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastDraw_ < std::chrono::milliseconds(100)) return;
        lastDraw_ = now;
        std::fprintf(stderr, "\r\x1b[K%llu files  %s", static_cast<unsigned long long>(examined_),
                     PathToOs(folder).c_str());
        drawn_ = true;
    }

    void ClearProgress() {
        if (!drawn_) return;
        std::fputs("\r\x1b[K", stderr);
        drawn_ = false;
    }

private:
    bool json_;
    bool progress_;
    bool drawn_ = false;
    std::uint64_t examined_ = 0;
    std::chrono::steady_clock::time_point lastDraw_{};
};

bool ParseArguments(int argc, char** argv, TOptions& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        const bool hasInlineValue = arg.starts_with("--") && arg.find('=') != std::string::npos;
        if (hasInlineValue) {
            value = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
        }
        auto takeValue = [&](std::string& into) {
            if (hasInlineValue) {
                into = value;
                return true;
            }
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            into = argv[++i];
            return true;
        };
        if (arg == "--signatures") {
            if (!takeValue(options.signatures)) return false;
        } else if (arg == "--suffixes") {
            if (!takeValue(options.suffixes)) return false;
        } else if (arg == "--exclude") {
            if (!takeValue(options.excludes.emplace_back())) return false;
        } else if (arg == "--jobs") {
            std::string jobs;
            if (!takeValue(jobs)) return false;
            char* end = nullptr;
            const unsigned long count = std::strtoul(jobs.c_str(), &end, 10);
            if (jobs.empty() || *end != '\0' || count < 1 || count > 256) {
                error = "--jobs needs a number from 1 to 256";
                return false;
            }
            options.jobs = static_cast<unsigned>(count);
        } else if (arg == "--engine") {
            std::string engine;
            if (!takeValue(engine)) return false;
            if (engine != "hyperscan" && engine != "automaton") {
                error = "--engine is hyperscan or automaton";
                return false;
            }
            // Hyperscan where the build has it and it passes its self-test, else the automaton.
            options.engine = engine == "hyperscan" ? TEngine::Hyperscan : TEngine::Automaton;
        } else if (arg == "--skip-hidden") {
            options.skipHidden = true;
        } else if (arg == "--low-risk" || arg == "--json" || arg == "--quiet") {
            if (hasInlineValue) {
                error = arg + " takes no value";
                return false;
            }
            (arg == "--low-risk" ? options.lowRisk : arg == "--json" ? options.json : options.quiet) = true;
        } else if (arg == "--") {
            options.paths.insert(options.paths.end(), argv + i + 1, argv + argc);
            break;
        } else if (arg.starts_with("-") && arg != "-") {
            error = "unknown option " + arg;
            return false;
        } else {
            options.paths.push_back(arg);
        }
    }
    if (options.paths.empty()) {
        error = "no PATH to scan";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto status = AnswerAbout(argc, argv, "webward-scan", kHelp)) return *status;
    TOptions options;
    std::string error;
    if (!ParseArguments(argc, argv, options, error)) return Fail(error, true);

    const std::string signaturesPath =
        options.signatures.empty() ? DefaultSignatureFile() : PathFromOs(options.signatures);
    std::string warning;
    // A database that finds nothing must not make a clean scan.
    const TResult<TSignatureSetPtr> signatures = LoadSignatureSet(signaturesPath, &warning, options.engine);
    if (!signatures) return Fail(signatures.Error());
    if (!warning.empty()) std::fprintf(stderr, "webward-scan: %s\n", warning.c_str());

    std::vector<std::string> roots;
    for (const std::string& path : options.paths) {
        const std::string root = Normalise(path);
        const TPathKind kind = GetPathKind(PathFromOs(root));
        if (kind == TPathKind::Missing) return Fail(path + ": no such folder");
        if (kind != TPathKind::Directory) return Fail(path + ": not a folder");
        roots.push_back(PathFromOs(root));
    }
    std::vector<std::string> excludes;
    for (const std::string& exclude : options.excludes) {
        std::string dir = Normalise(exclude);
        if (!dir.ends_with('/')) dir.push_back('/');
        excludes.push_back(PathFromOs(dir));
    }

    TConsole console(options.json, !options.quiet && isatty(STDERR_FILENO));
    const std::vector<std::string> suffixes = ParseSuffixList(PathFromOs(options.suffixes));
    const auto started = std::chrono::steady_clock::now();
    int scanned = 0;
    int threats = 0;
    const TParallelScan scan{roots,         excludes,     suffixes,       &(*signatures)->List(),
                             options.lowRisk, options.jobs, options.engine, options.skipHidden};
    // Files the administrator allowed are never threats; the scan only reads the data folder.
    TAllowList allowed;
    // One that cannot be read allows nothing: the scan then shows more, never less.
    if (const std::string dataDir = DataFolderToRead(); !dataDir.empty() && !allowed.Load(AllowListFile(dataDir), error)) {
        std::fprintf(stderr, "webward-scan: %s; no file is allowed\n", error.c_str());
    }
    int unreadable = 0;
    RunParallelScan(scan, [&](const TScanRecord& record) {
        if (!record.Unreadable.empty()) {
            ++unreadable;
            console.Unreadable(record);
        } else {
            ++scanned;
            console.Progress(record.FileDir);
        }
        // A file that could not be read may still be a threat by its name.
        if (!record.Threat || allowed.Allows(record.FileDir + record.FileName)) return;
        ++threats;
        console.Threat(record);
    });
    console.ClearProgress();

    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
    const std::string unread = unreadable ? ", " + std::to_string(unreadable) + " could not be read" : "";
    std::fprintf(stderr, "webward-scan: %d files examined, %d threats%s, %.1f seconds\n", scanned, threats,
                 unread.c_str(), seconds.count());
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return Fail("cannot write to standard output");
    // What could not be read may hide a back door: never a clean result.
    if (threats > 0) return kExitThreat;
    return unreadable > 0 ? kExitError : kExitClean;
}
