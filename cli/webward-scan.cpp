// webward-scan: the manual scan for headless servers.
//
//   webward-scan [--signatures FILE] [--suffixes TEXT] [--exclude DIR]... [--low-risk] [--json | --sarif]
//                [--quiet] [--jobs N] [--engine hyperscan|automaton] [--no-heuristic]
//                [--files-from FILE [-0]] [--name NAME] [--max-filesize SIZE] [--changed-within TIME] [--no-cache]
//                PATH...
//   webward-scan --explain FILE
//   webward-scan --help | --version
// Options come in any order, before or after the folders.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "analysis/Heuristics.h"
#include "cli/CommandLine.h"
#include "cli/SarifOutput.h"
#include "cli/ScanOutput.h"
#include "engine/SignatureDatabase.h"
#include "engine/SignatureSet.h"
#include "engine/SiteTrust.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"
#include "platform/DataFolder.h"
#include "protect/Quarantine.h"
#include "protect/ThreatHook.h"
#include "verdict/VerdictCache.h"
#include "scan/ParallelScan.h"
#include "verdict/VerdictExplanation.h"

using namespace webward;
namespace fs = std::filesystem;

namespace {

constexpr int kExitClean = 0;
constexpr int kExitThreat = 1;
constexpr int kExitError = 2;

constexpr const char* kDescription =
    "Scans the files and folders PATH (- for one file's content on standard input) for web trojans\n"
    "(webshells) and prints one line per threat:\n"
    "PATH<TAB>SIGNATURE NAME<TAB>SIGNATURE.\n"
    "Files no signature flags go through the heuristic analyser (on by default; a finding's name\n"
    "holds \"启发式\" and its evidence stands where a signature's pattern does).\n"
    "With --explain FILE, prints the verdict on one file: every signature hit with its line, why a\n"
    "hit counts lower than its name says, and the analyser's flow from source to sink.\n"
    "Exit status: 0 clean, 1 threats found, 2 error or a file that could not be read or was skipped.";

int Fail(const std::string& message) {
    std::fprintf(stderr, "webward-scan: %s\n", message.c_str());
    return kExitError;
}

struct TOptions {
    std::string signatures;
    std::string suffixes{kServerScriptSuffixes};
    std::vector<std::string> excludes;
    std::vector<std::string> paths;
    bool lowRisk = false;
    bool json = false;
    bool sarif = false;
    bool quiet = false;
    bool skipHidden = false;
    bool heuristics = true;
    bool cache = true;           // files judged clean before, unchanged since, are not read again
    std::string explain;
    std::string filesFrom;  // a list of files and folders, one a line ("-": standard input)
    bool nulSeparated = false;
    std::string name;       // the name content from standard input ("-") is judged by
    bool quarantine = false;    // move what protection would move into the data folder's quarantine
    bool followLinks = false;   // walk through symbolic links to folders and files
    bool oneFileSystem = false; // stay on the file systems of the roots
    std::string onThreat;       // a program run for each threat
    std::string maxFileSize;    // larger files are skipped, and said
    std::string changedWithin;  // only files changed (or modified) this recently
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    std::string engineName = "hyperscan";
    TEngine Engine() const { return engineName == "automaton" ? TEngine::Automaton : TEngine::Hyperscan; }
};

// Absolute and without "." or ".." parts, so that a folder and an exclusion typed differently
// still compare equal; no trailing "/" (the walk adds it).
std::string Normalise(const std::string& osPath) {
    std::string normal = fs::absolute(osPath).lexically_normal().string();
    while (normal.size() > 1 && normal.ends_with('/')) normal.pop_back();
    return normal;
}

// Prints threats on standard output and, on a terminal, a progress line on standard error; with
// --sarif, keeps them for the one log printed at the end.
class TConsole {
public:
    TConsole(bool json, bool sarif, bool progress) : json_(json), progress_(progress) {
        if (sarif) sarif_.emplace();
    }

    void Threat(const TScanRecord& record) {
        ClearProgress();
        if (sarif_) {
            sarif_->Threat(record);
            return;
        }
        std::error_code ignored;
        // A threat moved into the quarantine is measured there.
        const std::string file = PathToOs(record.Copy.empty() ? record.FileDir + record.FileName : record.Copy);
        const std::string line = json_ ? ThreatJson(record, fs::file_size(file, ignored)) : ThreatLine(record);
        std::fprintf(stdout, "%s\n", line.c_str());
        std::fflush(stdout);
        // What --quarantine did: in the JSON object, else on standard error.
        if (json_ || record.Action.empty()) return;
        const std::string copy = record.Copy.empty() ? "" : "\t" + EscapeControls(PathToOs(record.Copy));
        std::fprintf(stderr, "%s\t%s%s\n", EscapeControls(PathToOs(record.FileDir + record.FileName)).c_str(),
                     EscapeControls(record.Action).c_str(), copy.c_str());
    }

    // A file passed over unread: on standard error, or as JSON with the threats.
    void Skipped(const TScanRecord& record) {
        ClearProgress();
        if (sarif_) {
            sarif_->Skipped(record);
            return;
        }
        const std::string path = PathToOs(record.FileDir + record.FileName);
        if (json_) {
            std::fprintf(stdout, "{%s,\"skipped\":%s}\n", JsonPath(path).c_str(), JsonString(record.Skipped).c_str());
            std::fflush(stdout);
        } else {
            std::fprintf(stderr, "%s\tskipped\t%s\n", EscapeControls(path).c_str(), record.Skipped.c_str());
        }
    }

    // A file or folder that could not be read: on standard error, or as JSON with the threats.
    void Unreadable(const TScanRecord& record) {
        ClearProgress();
        if (sarif_) {
            sarif_->Unreadable(record);
            return;
        }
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

    // What the scan came to: the JSON summary object, or the SARIF log.
    void Finish(const TScanSummary& summary) {
        if (sarif_) std::printf("%s\n", sarif_->Text(summary).c_str());
        else if (json_) std::printf("%s\n", SummaryJson(summary).c_str());
    }

private:
    bool json_;
    std::optional<TSarifLog> sarif_ = std::nullopt;
    bool progress_;
    bool drawn_ = false;
    std::uint64_t examined_ = 0;
    std::chrono::steady_clock::time_point lastDraw_{};
};

// The database of --signatures, else the data folder's; a warning about it said on standard error.
// Its compiled form is kept in the data folder between runs, sealed with the quarantine key, unless
// --no-cache.
TResult<TSignatureSetPtr> Signatures(const TOptions& options) {
    const std::string path = options.signatures.empty() ? DefaultSignatureFile() : PathFromOs(options.signatures);
    std::optional<TKeptDatabase> keep;
    if (const std::string dataDir = DataFolderToRead(); options.cache && !dataDir.empty()) {
        if (TResult<std::string> key = QuarantineKey(dataDir)) keep = TKeptDatabase{KeptDatabaseFileOf(dataDir), std::move(*key)};
    }
    std::string warning;
    TResult<TSignatureSetPtr> signatures = LoadSignatureSet(path, &warning, options.Engine(), std::move(keep));
    if (signatures && !warning.empty()) std::fprintf(stderr, "webward-scan: %s\n", warning.c_str());
    return signatures;
}

// The names of a --files-from list: a line each, or NUL-separated; empty entries are skipped.
TResult<std::vector<std::string>> ReadList(const std::string& from, bool nulSeparated) {
    std::string text;
    if (from == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else if (!ReadWhole(PathFromOs(from), text)) {
        return Failure(from + ": cannot be read");
    }
    std::vector<std::string> names;
    const char separator = nulSeparated ? '\0' : '\n';
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find(separator, at);
        if (end == std::string::npos) end = text.size();
        std::string entry = text.substr(at, end - at);
        if (!nulSeparated && entry.ends_with('\r')) entry.pop_back();
        if (!entry.empty()) names.push_back(std::move(entry));
        at = end + 1;
    }
    return names;
}

// The record of one file named on the command line (an OS path, or "-" for standard input),
// judged as a scan judges it.
TScanRecord JudgeOne(TVerdictJudge& judge, const std::string& file, const TOptions& options,
                     const TSiteTrustCheck& trust) {
    TScanRecord record;
    const TVerdictOptions verdictOptions{TMatchVariant::scan, options.lowRisk, false, options.heuristics};
    if (file == "-") {
        const std::string content(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>{});
        record.FileName = "-";
        const TVerdict& verdict = judge.JudgeContent("", PathFromOs(options.name), content, verdictOptions, trust);
        RecordVerdict(verdict, record);
        if (options.sarif && record.Threat) record.Line = judge.DecidingLine(verdict);
        return record;
    }
    // Read as a walk reads it (in blocks, holes unread), so a file named alone gets the verdict
    // the same file gets in a folder, whatever its size.
    const std::string path = PathFromOs(file);
    record.FileName = std::string(BaseName(path));
    record.FileDir = path.substr(0, path.size() - record.FileName.size());
    const std::string name = options.name.empty() ? record.FileName : PathFromOs(options.name);
    TSearchedFile searched;
    const TVerdict& verdict = judge.JudgePath(path, name, verdictOptions, trust, &searched);
    RecordVerdict(verdict, record);
    if (options.sarif && record.Threat) record.Line = judge.DecidingLine(verdict);
    if (searched.Error != 0) record.Unreadable = ErrorText(searched.Error);
    else if (!searched.Stat) record.Unreadable = "gone";
    if (searched.Stat) {
        record.FileTime = FormatLocalTime(searched.Stat->ModifiedTime);
        record.FileSize = static_cast<std::uint32_t>(searched.Stat->Size);
    }
    return record;
}

// The verdict cache of the walks: the data folder's verdicts.cache, sealed with its quarantine
// key, for the database, allow list and options of this scan. Nothing when the data folder cannot
// hold one: every file is then read, as with --no-cache.
std::unique_ptr<TVerdictCache> OpenScanCache(const TOptions& options, const std::string& dataDir,
                                             const TSignatureSet& signatures, const TAllowList& allowed) {
    if (!options.cache || dataDir.empty()) return nullptr;
    const std::optional<std::string> context =
        ScanContext(signatures.Digest(), allowed,
                    {options.lowRisk ? "low risk" : "", options.heuristics ? "heuristics" : "", options.engineName, options.suffixes});
    TResult<std::string> key = QuarantineKey(dataDir);
    if (!context || !key) return nullptr;
    return std::make_unique<TVerdictCache>(dataDir + "/verdicts.cache", std::move(*key), *context);
}

// --quarantine: threats at the quarantine level moved as protection moves them, each copy judged
// again before the original goes.
class TScanQuarantine {
public:
    static TResult<TScanQuarantine> Make(const TSignatureSet& signatures, const TOptions& options) {
        TResult<std::string> dataDir = UseDataFolder();
        if (!dataDir) return Failure("data folder: " + dataDir.Error());
        TResult<std::string> key = QuarantineKey(*dataDir);
        if (!key) return Failure(key.Error());
        return TScanQuarantine(signatures, options, std::move(*dataDir), std::move(*key));
    }

    // Moves the threat of `record`, and says where it went in the record (Action, Copy).
    void Move(TScanRecord& record) {
        const std::string path = record.FileDir + record.FileName;
        if (IsUnchangedPackagedFile(path, DpkgAdminDir())) {
            record.Action = "left in place: packaged";
            return;
        }
        const std::string name = record.FileName;
        const auto rejudge = [&](const std::string& copy) -> std::optional<TSignature> {
            const TVerdict& verdict =
                judge_->JudgePath(copy, name, {TMatchVariant::protect, options_.lowRisk, false, options_.heuristics});
            if (!verdict.Threat) return std::nullopt;
            return verdict.Shown;
        };
        const TQuarantineOutcome outcome = QuarantineFile(dataDir_, key_, path, std::time(nullptr), rejudge);
        switch (outcome.Result) {
            case TQuarantineOutcome::kMoved:
                record.Action = "quarantined";
                record.Copy = outcome.Copy;
                break;
            case TQuarantineOutcome::kChanged: record.Action = "left in place: changed since it was judged"; break;
            case TQuarantineOutcome::kFailed: record.Action = "left in place: quarantine failed: " + outcome.Error; break;
        }
    }

private:
    TScanQuarantine(const TSignatureSet& signatures, const TOptions& options, std::string dataDir, std::string key)
        : judge_(std::make_unique<TVerdictJudge>(signatures.Compiled(), signatures.List())),
          options_(options),
          dataDir_(std::move(dataDir)),
          key_(std::move(key)) {}

    std::unique_ptr<TVerdictJudge> judge_;
    TOptions options_;
    std::string dataDir_;
    std::string key_;
};

// --explain: the verdict on one file, as a scan gives it, explained.
int Explain(const std::string& osPath, const TOptions& options) {
    const std::string path = PathFromOs(osPath);
    if (GetPathKind(path) != TPathKind::File) return Fail(osPath + ": no such file");
    std::string content;
    if (!ReadWhole(path, content)) return Fail(osPath + ": cannot be read");
    const TResult<TSignatureSetPtr> signatures = Signatures(options);
    if (!signatures) return Fail(signatures.Error());
    const std::string name = PathFromOs(fs::path(osPath).filename().string());
    TVerdictJudge judge((*signatures)->Compiled(), (*signatures)->List());
    const TVerdict& verdict = judge.JudgeContent(path, name, content, {TMatchVariant::scan, options.lowRisk, false, options.heuristics});
    // The analyser's reading is shown even where it did not count.
    std::optional<analysis::TAnalysis> analysis;
    if (!verdict.Analysis && LanguageOfName(name) != 0) analysis = analysis::AnalyseScript(content, LanguageOfName(name));
    std::printf("%s\n", Gb18030ToUtf8Lossy(ExplainVerdict(verdict, judge, name, content, analysis ? &*analysis : nullptr)).c_str());
    return verdict.Threat ? kExitThreat : kExitClean;
}

// The options of the command line, in any order; `options` holds the defaults.
void DefineOptions(CLI::App& app, TOptions& options) {
    app.add_option("PATH", options.paths, "the files and folders to scan; - reads one file's content from standard input");
    app.add_option("--signatures", options.signatures,
                   "the signature database (default: scandata.dll of the data folder, else the one beside the "
                   "program)")->type_name("FILE");
    app.add_option("--suffixes", options.suffixes,
                   "file types to examine, comma-separated (default: every server-side script type, PHP, ASP, "
                   "ASP.NET and JSP); *.* examines every file")->type_name("TEXT");
    app.add_option("--exclude", options.excludes,
                   "leave out a folder by its path, or every folder and file of a name or matching a glob "
                   "(node_modules, '*/cache/*', '*.min.php'; repeatable)")
        ->type_name("PATH|NAME|GLOB")
        ->allow_extra_args(false);
    app.add_flag("--quarantine", options.quarantine,
                 "move each threat at the quarantine level (危险文件) into the data folder's quarantine, with "
                 "its record, as protection moves it (restorable with webward-protect restore); allowed and "
                 "unchanged packaged files stay")
        ->disable_flag_override();
    app.add_option("--on-threat", options.onThreat,
                   "run PROGRAM for each threat, as PROGRAM PATH LEVEL SIGNATURE ACTION [COPY] with WEBWARD_* "
                   "variables, never through a shell (at most 4 at once, each for 30 s at most)")
        ->type_name("PROGRAM");
    app.add_option("--max-filesize", options.maxFileSize, "skip files larger than SIZE (as 10M, 512K, 2G), counted and named")
        ->type_name("SIZE");
    app.add_option("--changed-within", options.changedWithin,
                   "examine only files changed or modified within DURATION (as 7d, 12h, 30m; a number is days)")
        ->type_name("DURATION");
    app.add_flag("--low-risk", options.lowRisk, "count low-risk signatures too")->disable_flag_override();
    app.add_flag("--skip-hidden", options.skipHidden, "leave out folders whose name starts with a dot")
        ->disable_flag_override();
    app.add_flag("-x,--one-file-system", options.oneFileSystem,
                 "stay on the file system of each folder given: a folder mounted below it is left out")
        ->disable_flag_override();
    app.add_flag("--follow-links", options.followLinks,
                 "follow symbolic links to folders and files, as a web server that follows them serves them "
                 "(once each, no loops, no link inside a link's target)")
        ->disable_flag_override();
    app.add_flag("--heuristic,!--no-heuristic", options.heuristics,
                 "send files no signature flags through the heuristic analyser (default: on)")
        ->disable_flag_override();
    app.add_flag("--cache,!--no-cache", options.cache,
                 "skip files judged clean by an earlier scan and unchanged since (the data folder's verdict cache; "
                 "default: on)")
        ->disable_flag_override();
    app.add_option("--explain", options.explain, "explain the verdict on one file and stop")
        ->type_name("FILE");
    app.add_option("--files-from", options.filesFrom,
                   "also scan the files and folders listed in FILE, one a line (- for standard input)")
        ->type_name("FILE");
    app.add_flag("-0,--null", options.nulSeparated, "with --files-from: the names are separated by NUL bytes")
        ->disable_flag_override();
    app.add_option("--name", options.name,
                   "the file name that the one file given (or - for standard input) is judged by: its suffix "
                   "gives the language, as for an upload's temporary file")
        ->type_name("NAME");
    CLI::Option* json =
        app.add_flag("--json", options.json, "one JSON object per line instead of text")->disable_flag_override();
    app.add_flag("--sarif", options.sarif, "the whole scan as one SARIF 2.1.0 log, for code-scanning tools")
        ->disable_flag_override()
        ->excludes(json);
    app.add_flag("--quiet", options.quiet, "no progress line on a terminal")->disable_flag_override();
    app.add_option("--jobs", options.jobs, "threads that read and match files (default: one per processor)")
        ->type_name("N")
        ->check(CLI::Range(1, 256).description(""));
    // Hyperscan where the build has it and it passes its self-test, else the automaton.
    app.add_option("--engine", options.engineName, "hyperscan or automaton (default: hyperscan where built)")
        ->type_name("NAME")
        ->check(CLI::IsMember({"hyperscan", "automaton"}).description(""));
}

}  // namespace

int main(int argc, char** argv) {
    TOptions options;
    TCommandLine line("webward-scan", kDescription);
    DefineOptions(line.App(), options);
    if (const std::optional<int> status = line.Parse(argc, argv)) return *status;
    if (!options.explain.empty()) {
        if (!options.paths.empty()) return line.Mistake("--explain takes one file, not folders to scan");
        return Explain(options.explain, options);
    }
    if (!options.filesFrom.empty()) {
        const TResult<std::vector<std::string>> listed = ReadList(options.filesFrom, options.nulSeparated);
        if (!listed) return Fail(listed.Error());
        options.paths.insert(options.paths.end(), listed->begin(), listed->end());
    }
    if (options.paths.empty()) return line.Mistake(options.filesFrom.empty() ? "PATH is required" : "no PATH listed");
    if (std::count(options.paths.begin(), options.paths.end(), "-") > 1) return line.Mistake("- may be given once");

    // A database that finds nothing must not make a clean scan.
    const TResult<TSignatureSetPtr> signatures = Signatures(options);
    if (!signatures) return Fail(signatures.Error());

    // Folders are walked; a file named is examined whatever its suffix (by --name's, if given).
    std::vector<std::string> roots;
    std::vector<std::string> files;
    for (const std::string& path : options.paths) {
        if (path == "-") {
            files.push_back(path);
            continue;
        }
        const std::string root = Normalise(path);
        const TPathKind kind = GetPathKind(PathFromOs(root));
        if (kind == TPathKind::Missing) return Fail(path + ": no such file or folder");
        if (kind == TPathKind::File) {
            files.push_back(root);
        } else if (kind == TPathKind::Directory) {
            roots.push_back(PathFromOs(root));
        } else {
            return Fail(path + ": not a file or folder");
        }
    }
    if (!options.name.empty() && (files.size() != 1 || !roots.empty())) return line.Mistake("--name takes one file (or -) alone");
    // A name or a glob leaves out whatever it matches; a path, that folder.
    std::vector<std::string> excludes;
    TSelection selection;
    for (const std::string& exclude : options.excludes) {
        if (IsExcludePattern(exclude)) {
            selection.Patterns.push_back(exclude);
            continue;
        }
        std::string dir = Normalise(exclude);
        if (!dir.ends_with('/')) dir.push_back('/');
        excludes.push_back(PathFromOs(dir));
    }
    selection.OneFileSystem = options.oneFileSystem;
    if (!options.maxFileSize.empty()) {
        const std::optional<std::uint64_t> size = ParseSize(options.maxFileSize);
        if (!size || *size == 0) return line.Mistake("--max-filesize: not a size (as 10M, 512K, 2G): " + options.maxFileSize);
        selection.MaxFileSize = *size;
    }
    if (!options.changedWithin.empty()) {
        const std::optional<std::int64_t> within = ParseDuration(options.changedWithin);
        if (!within) return line.Mistake("--changed-within: not a duration (as 7d, 12h, 30m): " + options.changedWithin);
        timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        selection.ChangedSince = (std::int64_t{now.tv_sec} - *within) * 1000000000 + now.tv_nsec;
    }

    TConsole console(options.json, options.sarif, !options.quiet && isatty(STDERR_FILENO));
    const std::vector<std::string> suffixes = ParseSuffixList(PathFromOs(options.suffixes));
    const auto started = std::chrono::steady_clock::now();
    int scanned = 0;
    int threats = 0;
    // Files the administrator allowed are never threats; the scan only reads the data folder.
    TAllowList allowed;
    // One that cannot be read allows nothing: the scan then shows more, never less.
    if (const std::string dataDir = DataFolderToRead(); !dataDir.empty()) {
        if (const TStatus loaded = allowed.Load(AllowListFile(dataDir)); !loaded) {
            std::fprintf(stderr, "webward-scan: %s; no file is allowed\n", loaded.Error().c_str());
        }
        for (const std::string& ignored : allowed.Ignored()) {
            std::fprintf(stderr, "webward-scan: %s: %s: allows nothing (not \"SHA256  PATH\")\n",
                         EscapeControls(PathToOs(AllowListFile(dataDir))).c_str(), EscapeControls(Gb18030ToUtf8Lossy(ignored)).c_str());
        }
    }
    const TSiteTrustCheck trust{[&allowed](const std::string& path) { return allowed.Allows(path); }, {}};
    const std::unique_ptr<TVerdictCache> cache =
        roots.empty() ? nullptr : OpenScanCache(options, DataFolderToRead(), **signatures, allowed);
    const TParallelScan scan{roots,           excludes,     suffixes,         &(*signatures)->List(),
                             options.lowRisk, options.jobs, options.Engine(), options.skipHidden,
                             options.heuristics, trust,     selection,        options.followLinks,
                             cache.get(),     options.sarif};
    int unreadable = 0;
    int skipped = 0;
    int cached = 0;
    std::optional<TThreatHook> hook;
    if (!options.onThreat.empty()) hook.emplace(options.onThreat);
    std::optional<TScanQuarantine> mover;
    if (options.quarantine) {
        TResult<TScanQuarantine> made = TScanQuarantine::Make(**signatures, options);
        if (!made) return Fail(made.Error());
        mover.emplace(std::move(*made));
    }
    const auto onRecord = [&](TScanRecord record) {
        if (!record.Skipped.empty()) {
            ++skipped;
            console.Skipped(record);
            return;
        }
        if (!record.Unreadable.empty()) {
            ++unreadable;
            console.Unreadable(record);
        } else {
            ++scanned;
            cached += record.FromCache;
            console.Progress(record.FileDir);
        }
        // A file that could not be read may still be a threat by its name.
        if (!record.Threat) return;
        ++threats;
        // Content read from standard input has no place to move it from.
        if (mover && record.Level == TLevel::Quarantine && !record.FileDir.empty()) mover->Move(record);
        console.Threat(record);
        if (hook) {
            hook->Run({record.FileDir.empty() ? record.FileName : PathToOs(record.FileDir + record.FileName),
                       std::string(LevelName(record.Level)), Gb18030ToUtf8Lossy(record.CodeName),
                       record.Action.empty() ? "found" : record.Action, record.Copy.empty() ? "" : PathToOs(record.Copy)});
        }
    };
    if (!files.empty()) {
        // An upload's temporary name says nothing of its language: --name gives it.
        TVerdictJudge judge((*signatures)->Compiled(), (*signatures)->List());
        for (const std::string& file : files) {
            onRecord(JudgeOne(judge, file, options, trust));
        }
    }
    if (!roots.empty()) RunParallelScan(scan, onRecord);
    console.ClearProgress();
    if (cache) {
        if (const TStatus saved = cache->Save(); !saved) {
            std::fprintf(stderr, "webward-scan: verdict cache not kept: %s\n", EscapeControls(saved.Error()).c_str());
        }
    }

    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
    const std::string unread = unreadable ? ", " + std::to_string(unreadable) + " could not be read" : "";
    const std::string passed = skipped ? ", " + std::to_string(skipped) + " skipped (larger than --max-filesize)" : "";
    const std::string known = cached ? " (" + std::to_string(cached) + " unchanged since judged clean)" : "";
    std::fprintf(stderr, "webward-scan: %d files examined%s, %d threats%s%s, %.1f seconds\n", scanned, known.c_str(), threats,
                 unread.c_str(), passed.c_str(), seconds.count());
    // A fleet's script reads the whole result from the stream, without a second call.
    console.Finish({static_cast<std::uint64_t>(scanned), static_cast<std::uint64_t>(threats),
                    static_cast<std::uint64_t>(unreadable), seconds.count(), Gb18030ToUtf8Lossy((*signatures)->Date()),
                    options.Engine() == TEngine::Hyperscan && HyperscanBuiltIn() ? "hyperscan" : "automaton",
                    options.heuristics, static_cast<std::uint64_t>(skipped), static_cast<std::uint64_t>(cached)});
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return Fail("cannot write to standard output");
    // What could not be read may hide a back door, and so may a file padded past --max-filesize:
    // neither is a clean result.
    if (threats > 0) return kExitThreat;
    return unreadable > 0 || skipped > 0 ? kExitError : kExitClean;
}
