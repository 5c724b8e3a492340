// webward-protect: real-time protection for servers without a desktop.
//
// Reads Config.xml and scandata.dll in the data folder, watches every protected folder while one
// of the three watcher switches is on, and quarantines and logs threats exactly as the desktop
// program does. One line per quarantined file on standard output: PATH<TAB>QUARANTINE-COPY.
// SIGTERM or SIGINT ends it after the files already reported have been handled. A new
// scandata.dll (an update) is taken as soon as it appears, or on SIGHUP.
//
//   webward-protect [--watch DIR]... [--suffixes TEXT] [--report-only] [--max-quarantine-burst N]
//                                                  folders and file types of this run, in place
//                                                  of those of Config.xml
//                   [--mode auto|fanotify|inotify] [--open-wait MS] [--open-max-size MB]
//                                                  on access where it has the right (fanotify),
//                                                  else a watch per folder (inotify)
//   webward-protect quarantine [--json]            the copies, with where they came from
//   webward-protect restore COPY [--to PATH]       puts a copy back (never over a file)
//   webward-protect restore --since TIME           puts back every copy moved since then
//   webward-protect delete COPY                    removes a copy and its record
//   webward-protect allow FILE... | disallow SHA256|PATH... | allowed
//                                                  the allow list: files never flagged
// The spellings of earlier versions (--list-quarantine, --restore, --delete, --restore-all,
// --allow, --disallow, --list-allowed) are kept as aliases.
#include <time.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Journal.h"
#include "cli/Metrics.h"
#include "cli/ScanOutput.h"
#include "cli/ServiceEvents.h"
#include "config/Settings.h"
#include "engine/SignatureDatabase.h"
#include "engine/SignatureSet.h"
#include "engine/SiteTrust.h"
#include "platform/DataFolder.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"
#include "platform/MainThread.h"
#include "protect/OnAccessGate.h"
#include "protect/ProtectionService.h"
#include "protect/Quarantine.h"
#include "protect/ThreatHook.h"
#include "scan/ScanJob.h"

using namespace webward;

namespace {

std::atomic<bool> stopRequested = false;
std::atomic<bool> reloadRequested = false;

void RequestStop(int) { stopRequested = true; }
void RequestReload(int) { reloadRequested = true; }

// Which file a path names and how it was last written: an update replaces the database by a
// rename, which changes the inode.
struct TFileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};

    bool operator==(const TFileIdentity& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

TFileIdentity IdentityOf(const std::string& path) {
    struct stat st {};
    if (stat(PathToOs(path).c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

std::string Display(const std::string& text) { return Gb18030ToUtf8Lossy(text); }

// One event is one line of output, whatever a file name holds.
std::string Line(const std::string& text) { return EscapeControls(text); }

constexpr const char* kDescription =
    "Real-time protection: watches site folders and moves every file that a \"dangerous file\"\n"
    "signature matches into the quarantine folder of the data folder, logging it there and as one\n"
    "line PATH<TAB>QUARANTINE-COPY on standard output. Runs until SIGTERM or SIGINT. A threat in a\n"
    "file that an installed Debian package put there, unchanged since (its MD5 as dpkg recorded it),\n"
    "is reported and never moved. The commands manage the quarantine and the allow list instead.\n"
    "Exit status: 0 after a stop or a command done, 2 on an error or when there is nothing to watch.";

// The folders and file types given on the command line for this run.
struct TRunOptions {
    std::vector<std::string> watch;  // GBK text
    std::optional<std::string> suffixes;
    bool reportOnly = false;
    std::optional<bool> heuristic;       // on or off whatever Config.xml says
    std::string onThreat;                // a program run for each threat
    std::optional<unsigned> burstLimit;  // Config.xml's when not given
    std::string metricsFile;             // OS bytes; none when empty
    std::string mode = "auto";           // inotify, fanotify or auto
    TOnAccessLimits limits;
};

// Writes the metrics file whole, so that a collector never reads half of it; a file that cannot
// be written is said once.
void WriteMetrics(const TRunOptions& run, TProtectionService& protection, const TSignatureSetPtr& signatures, bool up) {
    if (run.metricsFile.empty()) return;
    TProtectState state;
    state.Up = up;
    state.Mode = protection.OnAccess() ? "fanotify" : "inotify";
    state.ReportOnly = protection.Worker().ReportOnly();
    state.FoldersWatched = up ? protection.FoldersWatched() : 0;
    state.Counts = protection.Worker().Counts();
    state.DatabaseDate = Display(signatures->Date());
    state.Signatures = signatures->List().size();
    static bool told = false;
    if (!WriteFileAtomic(PathFromOs(run.metricsFile), FormatProtectMetrics(state)) && !told) {
        told = true;
        std::fprintf(stderr, "webward-protect: %s: cannot write the metrics file\n", run.metricsFile.c_str());
    }
}

// A copy named by its path, or by its name in the quarantine folder; as the listing prints it too
// (control bytes escaped), when no copy has the name as given.
std::string CopyPath(const std::string& dataDir, const std::string& argument) {
    const auto place = [&](const std::string& os) {
        const std::string path = PathFromOs(os);
        return path.find('/') == std::string::npos ? QuarantineFolder(dataDir) + "/" + path : path;
    };
    const std::string given = place(argument);
    if (GetPathKind(given) != TPathKind::Missing || argument.find('\\') == std::string::npos) return given;
    return place(UnescapeControls(argument));
}

int ListQuarantineCommand(const std::string& dataDir, const std::string& key, bool json) {
    for (const TQuarantineEntry& entry : ListQuarantine(QuarantineFolder(dataDir), key)) {
        const std::string copy = PathToOs(entry.Copy);
        const TQuarantineRecord& r = entry.Record;
        const char* state = entry.State == TQuarantineEntry::kNoRecord ? "no record" : "damaged record";
        if (entry.State != TQuarantineEntry::kRecorded) {
            if (json) {
                std::printf("{%s,\"record\":%s}\n", JsonPath(copy, "copy").c_str(), JsonString(state).c_str());
            } else {
                std::printf("%s\t%s\n", Line(copy).c_str(), state);
            }
            continue;
        }
        if (json) {
            std::printf("{%s,%s,\"size\":%llu,\"sha256\":\"%s\",\"mode\":\"%o\",\"owner\":%u,"
                        "\"group\":%u,\"mtime\":%lld,\"time\":%lld,\"name\":%s,\"code\":%s}\n",
                        JsonPath(copy, "copy").c_str(), JsonPath(PathToOs(r.Path)).c_str(),
                        static_cast<unsigned long long>(r.Size), r.Sha256.c_str(), static_cast<unsigned>(r.Mode),
                        static_cast<unsigned>(r.Owner), static_cast<unsigned>(r.Group),
                        static_cast<long long>(r.ModifiedSeconds), static_cast<long long>(r.QuarantineTime),
                        JsonString(Display(r.SignatureName)).c_str(), JsonString(Display(r.SignatureCode)).c_str());
        } else {
            // Names escaped as the service's own lines escape them: no name forges a line or a column.
            std::printf("%s\t%s\t%llu\t%s\t%s\n", Line(copy).c_str(), Line(PathToOs(r.Path)).c_str(),
                        static_cast<unsigned long long>(r.Size), FormatLocalTime(r.QuarantineTime).c_str(),
                        Line(Display(r.SignatureName)).c_str());
        }
    }
    return 0;
}

// "YYYY-MM-DD [HH:MM[:SS]]" in local time.
std::optional<std::time_t> ParseLocalTime(const std::string& text) {
    for (const char* format : {"%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%d"}) {
        struct tm local {};
        local.tm_isdst = -1;
        const char* end = strptime(text.c_str(), format, &local);
        if (end && *end == '\0') return std::mktime(&local);
    }
    return std::nullopt;
}

// Puts back every recorded copy quarantined at or after `since`; 0 when all went back.
int RestoreAll(const std::string& dataDir, const std::string& key, std::time_t since) {
    int failed = 0, restored = 0;
    for (const TQuarantineEntry& entry : ListQuarantine(QuarantineFolder(dataDir), key)) {
        if (entry.State != TQuarantineEntry::kRecorded || entry.Record.QuarantineTime < since) continue;
        if (const TStatus restoredNow = RestoreQuarantined(entry.Copy, "", key); !restoredNow) {
            std::fprintf(stderr, "webward-protect: %s: not restored: %s\n", Line(PathToOs(entry.Copy)).c_str(),
                         Line(restoredNow.Error()).c_str());
            ++failed;
        } else {
            std::printf("%s\t%s\n", Line(PathToOs(entry.Copy)).c_str(), Line(PathToOs(entry.Record.Path)).c_str());
            ++restored;
        }
    }
    std::fprintf(stderr, "webward-protect: %d restored, %d not\n", restored, failed);
    return failed == 0 ? 0 : 2;
}

// The allow list: every file listed with its SHA-256 and path.
int ListAllowed(const std::string& dataDir) {
    TAllowList allowed;
    if (const TStatus loaded = allowed.Load(AllowListFile(dataDir)); !loaded) {
        std::fprintf(stderr, "webward-protect: %s\n", loaded.Error().c_str());
        return 2;
    }
    for (const TAllowedFile& entry : allowed.Entries()) {
        std::printf("%s  %s\n", entry.Sha256.c_str(), Line(PathToOs(entry.Path)).c_str());
    }
    return 0;
}

// Puts files on the allow list (`allow`), or takes entries named by SHA-256 or path off it.
int ChangeAllowList(const std::string& dataDir, bool allow, const std::vector<std::string>& items) {
    const std::string file = AllowListFile(dataDir);
    TAllowList allowed;
    if (const TStatus loaded = allowed.Load(file); !loaded) {
        std::fprintf(stderr, "webward-protect: %s\n", loaded.Error().c_str());
        return 2;
    }
    int status = 0;
    for (const std::string& item : items) {
        const std::string absolute = PathFromOs(std::filesystem::absolute(item).lexically_normal().string());
        if (allow) {
            if (!allowed.Add(absolute)) {
                std::fprintf(stderr, "webward-protect: %s: cannot be read\n", item.c_str());
                status = 2;
            }
        } else if (allowed.Remove(PathFromOs(item)) == 0 && allowed.Remove(absolute) == 0) {
            std::fprintf(stderr, "webward-protect: %s: not on the allow list\n", item.c_str());
            status = 2;
        }
    }
    if (!allowed.Save(file)) {
        std::fprintf(stderr, "webward-protect: %s: cannot be written\n", PathToOs(file).c_str());
        return 2;
    }
    return status;
}

int Restore(const std::string& dataDir, const std::string& key, const std::string& copy, const std::string& to) {
    // Absolute, as written: the folders on the way are then opened without following links.
    const std::string target = to.empty() ? "" : PathFromOs(std::filesystem::absolute(to).lexically_normal().string());
    const TStatus restored = RestoreQuarantined(CopyPath(dataDir, copy), target, key);
    if (restored) return 0;
    std::fprintf(stderr, "webward-protect: %s: not restored: %s\n", Line(copy).c_str(), Line(restored.Error()).c_str());
    return 2;
}

int Delete(const std::string& dataDir, const std::string& copy) {
    const TStatus deleted = DeleteQuarantined(QuarantineFolder(dataDir), CopyPath(dataDir, copy));
    if (deleted) return 0;
    std::fprintf(stderr, "webward-protect: %s: not deleted: %s\n", Line(copy).c_str(), Line(deleted.Error()).c_str());
    return 2;
}

// What the command line asks for besides the run's options: one command at most, spelled as a
// subcommand ("restore COPY") or as the option it replaces ("--restore COPY").
struct TCommand {
    enum TKind { kRun, kListQuarantine, kRestore, kRestoreAll, kDelete, kAllow, kDisallow, kListAllowed };
    TKind kind = kRun;
    std::vector<std::string> items;  // the copy, or the files and entries of the allow list
    std::string to;
    std::string since;
    bool json = false;
};

// Hands a new database to protection; one that cannot be used leaves it with the signatures it has.
void TakeDatabase(const std::string& database, TProtectionService& protection, TSignatureSetPtr& inUse,
                  const TEventOutput& events) {
    TResult<TSignatureSetPtr> loaded = LoadSignatureSet(database);
    if (!loaded) {
        events.Emit(stderr, DatabaseRefusedEvent(loaded.Error(), inUse->Date()));
        return;
    }
    inUse = std::move(*loaded);
    protection.UseSignatures(inUse);
    events.Emit(stderr, DatabaseLoadedEvent(inUse->Date()));
    protection.Worker().LogEvent("signatures of " + inUse->Date() + " loaded");
}

// Hands the allow list to the worker; one that cannot be read leaves it with the list it has.
void TakeAllowList(const std::string& file, TProtectionService& protection) {
    TAllowList allowed;
    if (const TStatus loaded = allowed.Load(file); !loaded) {
        std::fprintf(stderr, "webward-protect: %s; the allow list in use stays\n", loaded.Error().c_str());
        return;
    }
    // Once per change of the list: a line that allows nothing is a mistake someone should see.
    for (const std::string& ignored : allowed.Ignored()) {
        const std::string why = ": allows nothing (not \"SHA256  PATH\")";
        std::fprintf(stderr, "webward-protect: %s: %s%s\n", Line(PathToOs(file)).c_str(), Line(Display(ignored)).c_str(), why.c_str());
        protection.Worker().LogEvent("allow list " + ignored + why);
    }
    if (!allowed.Empty()) {
        const std::string message = "allow list of " + std::to_string(allowed.Entries().size()) + " file(s) loaded";
        std::fprintf(stderr, "webward-protect: %s\n", message.c_str());
        protection.Worker().LogEvent(message);
    }
    protection.UseAllowList(std::move(allowed));
}

// Whether on-access protection can be had by this process, for --version and --help.
std::string OnAccessHere() {
    const TResult<std::unique_ptr<TOnAccessGate>> gate = TOnAccessGate::Open();
    if (!gate) return "on-access (--mode fanotify): not available here, so --mode auto uses inotify: " + gate.Error();
    const TResult<std::unique_ptr<TFileSystemWatcher>> changes = TFileSystemWatcher::Open();
    if (!changes) {
        return "on-access (--mode fanotify): available; changes from a watch per folder (file-system marks: " +
               changes.Error() + ")";
    }
    return "on-access (--mode fanotify): available, so --mode auto uses it";
}

// Defines the run's options, the commands and their old spellings.
void DefineCommandLine(TCommandLine& line, TRunOptions& run, TCommand& command,
                       std::vector<std::pair<CLI::Option*, TCommand::TKind>>& aliases) {
    CLI::App& app = line.App();
    app.add_option("--watch", run.watch, "watch this folder and all below it (repeatable); replaces the protected "
                                         "folders of Config.xml and switches protection on")
        ->type_name("DIR")
        ->check(CLI::Validator([](std::string& value) { return value.empty() ? "--watch needs a folder" : ""; }, ""));
    app.add_option("--suffixes", run.suffixes, "file types to watch, comma-separated; replaces those of Config.xml "
                                               "(default with --watch when Config.xml names none: every server-side "
                                               "script type); *.* watches every file")
        ->type_name("TEXT");
    app.add_flag("--report-only", run.reportOnly, "report threats (PATH<TAB>left in place: report only), move none");
    app.add_flag_function(
           "--heuristic,!--no-heuristic", [&run](std::int64_t count) { run.heuristic = count > 0; },
           "send files no signature flags through the heuristic analyser, or not, whatever Config.xml's "
           "ScanHeuristic says (default: Config.xml's, else on, as webward-scan; its findings of the "
           "dangerous-file level are quarantined)")
        ->disable_flag_override();
    app.add_option("--on-threat", run.onThreat,
                   "run PROGRAM for each threat, as PROGRAM PATH LEVEL SIGNATURE ACTION [COPY] with WEBWARD_* "
                   "variables, never through a shell (at most 4 at once, each for 30 s at most)")
        ->type_name("PROGRAM");
    app.add_option_function<std::string>(
           "--max-quarantine-burst",
           [&run](const std::string& value) {
               run.burstLimit = ParseBurstLimit(value);
               if (!run.burstLimit) {
                   throw CLI::ValidationError("--max-quarantine-burst", "needs a number from 0 to " +
                                                                            std::to_string(kMaxQuarantineBurstSetting));
               }
           },
           "the burst guard: when more than N files that were there before the signatures in force are flagged "
           "within a minute, such files are reported and left until restarted or the signatures change; files "
           "written since are always moved (default: Config.xml's 每分钟隔离上限, else 20; 0: no limit)")
        ->type_name("N");
    app.add_option("--metrics-file", run.metricsFile,
                   "write protection's metrics in Prometheus' text format to this file every two seconds "
                   "(for the node exporter's textfile collector); default: Config.xml's 指标文件, else none")
        ->type_name("PATH");
    app.add_option("--mode", run.mode,
                   "fanotify: hold every open of a wanted file under a protected folder until it is judged and "
                   "refuse a threat, and learn of changes from one mark per file system (needs root, or "
                   "CAP_SYS_ADMIN and CAP_DAC_READ_SEARCH); inotify: judge files after they are written, with a "
                   "watch per folder; auto (default): fanotify where it can be had, else inotify")
        ->check(CLI::IsMember({"inotify", "fanotify", "auto"}))
        ->type_name("MODE");
    app.add_option_function<unsigned>(
           "--open-wait",
           [&run](unsigned milliseconds) { run.limits.AnswerWithin = std::chrono::milliseconds(milliseconds); },
           "with fanotify: the longest an open waits for its file to be judged; then it goes through, and the "
           "log says so (default 2000)")
        ->check(CLI::Range(1u, 60000u))
        ->type_name("MS");
    app.add_option_function<unsigned>(
           "--open-max-size",
           [&run](unsigned megabytes) { run.limits.LargestJudged = std::uint64_t{megabytes} << 20; },
           "with fanotify: a larger file opens without waiting, and the log says so; it is still judged "
           "when it changes (default 32)")
        ->check(CLI::Range(1u, 4096u))
        ->type_name("MB");
    app.add_flag("--json", command.json, "with quarantine: one JSON object per copy");
    app.add_option("--to", command.to, "with restore: where the copy goes instead")->type_name("PATH");
    app.add_option("--since", command.since, "with restore: every copy quarantined since TIME (YYYY-MM-DD "
                                             "[HH:MM[:SS]], local time)")
        ->type_name("TIME");

    app.require_subcommand(0, 1);
    const auto subcommand = [&](const char* name, const char* what) {
        CLI::App* sub = app.add_subcommand(name, what);
        sub->fallthrough();  // --json, --to and --since may stand anywhere on the line
        return sub;
    };
    CLI::App* quarantine = subcommand("quarantine", "the quarantined copies, where they came from");
    quarantine->callback([&command] { command.kind = TCommand::kListQuarantine; });
    CLI::App* restore = subcommand("restore", "puts a copy back where it was (never over a file); with --since, "
                                              "every copy quarantined since then");
    restore->add_option("COPY", command.items, "a copy of the quarantine folder, by path or name")->expected(0, 1);
    // With --since it becomes a restore of everything since then, once the whole line is read.
    restore->callback([&command] { command.kind = TCommand::kRestore; });
    CLI::App* remove = subcommand("delete", "removes a copy of the quarantine folder and its record");
    remove->add_option("COPY", command.items, "a copy of the quarantine folder, by path or name")->required();
    remove->callback([&command] { command.kind = TCommand::kDelete; });
    CLI::App* allow = subcommand("allow", "never flag files with the SHA-256 of FILE (the data folder's allowlist.txt)");
    allow->add_option("FILE", command.items, "files to allow")->required();
    allow->callback([&command] { command.kind = TCommand::kAllow; });
    CLI::App* disallow = subcommand("disallow", "takes entries off the allow list");
    disallow->add_option("ENTRY", command.items, "a SHA-256, or the path of an allowed file")->required();
    disallow->callback([&command] { command.kind = TCommand::kDisallow; });
    CLI::App* allowed = subcommand("allowed", "the allow list: SHA256  PATH");
    allowed->callback([&command] { command.kind = TCommand::kListAllowed; });

    // The spellings of earlier versions, kept for scripts and unit files.
    const auto alias = [&](CLI::Option* option, TCommand::TKind kind) {
        option->group("Old spellings of the commands");
        aliases.push_back({option, kind});
    };
    alias(app.add_flag("--list-quarantine")->description("quarantine"), TCommand::kListQuarantine);
    alias(app.add_option("--restore", command.items, "restore COPY")->type_name("COPY")->expected(1), TCommand::kRestore);
    alias(app.add_flag("--restore-all")->description("restore --since TIME"), TCommand::kRestoreAll);
    alias(app.add_option("--delete", command.items, "delete COPY")->type_name("COPY")->expected(1), TCommand::kDelete);
    alias(app.add_option("--allow", command.items, "allow FILE...")->type_name("FILE")->expected(1, -1),
          TCommand::kAllow);
    alias(app.add_option("--disallow", command.items, "disallow ENTRY...")->type_name("ENTRY")->expected(1, -1),
          TCommand::kDisallow);
    alias(app.add_flag("--list-allowed")->description("allowed"), TCommand::kListAllowed);
}

// Runs a command of the quarantine or the allow list.
int RunCommand(const std::string& dataDir, const TCommand& command) {
    std::string key;
    if (command.kind == TCommand::kListQuarantine || command.kind == TCommand::kRestore ||
        command.kind == TCommand::kRestoreAll) {
        TResult<std::string> loaded = QuarantineKey(dataDir);
        if (!loaded) {
            std::fprintf(stderr, "webward-protect: %s\n", loaded.Error().c_str());
            return 2;
        }
        key = std::move(*loaded);
    }
    switch (command.kind) {
        case TCommand::kListQuarantine: return ListQuarantineCommand(dataDir, key, command.json);
        case TCommand::kRestore: return Restore(dataDir, key, command.items.at(0), command.to);
        case TCommand::kRestoreAll: {
            const std::optional<std::time_t> since = ParseLocalTime(command.since);
            if (!since) {
                std::fputs("webward-protect: --since needs YYYY-MM-DD [HH:MM[:SS]]\n", stderr);
                return 2;
            }
            return RestoreAll(dataDir, key, *since);
        }
        case TCommand::kDelete: return Delete(dataDir, command.items.at(0));
        case TCommand::kAllow: return ChangeAllowList(dataDir, true, command.items);
        case TCommand::kDisallow: return ChangeAllowList(dataDir, false, command.items);
        case TCommand::kListAllowed: return ListAllowed(dataDir);
        case TCommand::kRun: break;
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    TRunOptions run;
    TCommand command;
    TCommandLine line("webward-protect", kDescription);
    std::vector<std::pair<CLI::Option*, TCommand::TKind>> aliases;
    DefineCommandLine(line, run, command, aliases);
    line.AddVersionLine(OnAccessHere);
    line.App().footer(OnAccessHere);
    if (const std::optional<int> status = line.Parse(argc, argv)) return *status;
    // One command at most, and its options only with it.
    int commands = command.kind == TCommand::kRun ? 0 : 1;
    for (const auto& [option, kind] : aliases) {
        if (option->count() == 0) continue;
        ++commands;
        command.kind = kind;
    }
    if (commands > 1) return line.Mistake("one command at a time");
    const bool restoring = command.kind == TCommand::kRestore || command.kind == TCommand::kRestoreAll;
    if (command.kind == TCommand::kRestore && command.items.empty() && command.since.empty()) {
        return line.Mistake("restore needs a COPY, or --since TIME");
    }
    if (command.kind == TCommand::kRestore && !command.since.empty()) command.kind = TCommand::kRestoreAll;
    if (command.kind == TCommand::kRestoreAll && command.since.empty()) return line.Mistake("--restore-all needs --since TIME");
    if (command.kind == TCommand::kRestoreAll && (!command.items.empty() || !command.to.empty())) {
        return line.Mistake("--since restores every copy since then: no COPY and no --to with it");
    }
    if (command.json && command.kind != TCommand::kListQuarantine) return line.Mistake("--json goes with quarantine");
    if ((!command.to.empty() || !command.since.empty()) && !restoring) return line.Mistake("--to and --since go with restore");
    const bool runOptions =
        !run.watch.empty() || run.suffixes || run.reportOnly || run.heuristic.has_value() || run.burstLimit || !run.onThreat.empty() ||
        !run.metricsFile.empty() || run.mode != "auto" || line.App().count("--open-wait") != 0 ||
        line.App().count("--open-max-size") != 0;
    if (command.kind != TCommand::kRun && runOptions) {
        return line.Mistake("--watch, --suffixes, --report-only, --heuristic, --no-heuristic, --on-threat, --max-quarantine-burst, --metrics-file, "
                            "--mode, --open-wait and --open-max-size are for running protection");
    }

    const TResult<std::string> data = UseDataFolder();
    if (!data) {
        std::fprintf(stderr, "webward-protect: data folder: %s\n", data.Error().c_str());
        return 2;
    }
    const std::string& dataDir = *data;
    if (command.kind != TCommand::kRun) return RunCommand(dataDir, command);
    // Copies are written without following links, so a quarantine folder that is one would leave
    // every threat in place: said now, not at the first threat. A larger disk is mounted there.
    if (struct stat st {}; lstat(PathToOs(QuarantineFolder(dataDir)).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::fprintf(stderr,
                     "webward-protect: %s is a symbolic link: the quarantine is never written through a link; make it "
                     "a folder (mount the larger disk there, or bind-mount a folder of it)\n",
                     Line(PathToOs(QuarantineFolder(dataDir))).c_str());
        return 2;
    }
    // Absolute, so that what is watched and logged does not depend on where it started.
    for (std::string& folder : run.watch) {
        folder = PathFromOs(std::filesystem::absolute(folder).lexically_normal().string());
    }
    if (run.suffixes) run.suffixes = PathFromOs(*run.suffixes);
    // The on-access gate holds a descriptor per clean file it lets open unasked (its lease): the
    // soft limit's default would keep only a few hundred. Nothing here waits with select().
    if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, rlim_t{1} << 20);
        setrlimit(RLIMIT_NOFILE, &files);
    }
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    struct sigaction reload {};
    reload.sa_handler = RequestReload;
    sigaction(SIGHUP, &reload, nullptr);

    // The analyser is on unless Config.xml switches it off: a scan and protection judge alike.
    TSettings settings;
    settings.ScanHeuristic = true;
    if (TResult<TSettings> read = ReadConfig(dataDir, settings)) {
        settings = std::move(*read);
    } else {
        std::fprintf(stderr, "webward-protect: Config.xml: %s\n", read.Error().c_str());
    }
    // Without a usable database nothing would ever be found: refuse rather than pretend.
    const TEventOutput events("webward-protect");
    const std::string database = SignatureFileOf(dataDir);
    TFileIdentity loaded = IdentityOf(database);
    std::string warning;
    TResult<TSignatureSetPtr> firstSet = LoadSignatureSet(database, &warning);
    if (!firstSet) {
        events.Emit(stderr, DatabaseRefusedEvent(firstSet.Error(), ""));
        return 2;
    }
    TSignatureSetPtr signatures = std::move(*firstSet);
    if (!warning.empty()) std::fprintf(stderr, "webward-protect: %s\n", warning.c_str());
    if (!run.watch.empty()) {
        // Folders named for this run are watched whatever the switches of Config.xml say.
        settings.ProtectPaths = run.watch;
        settings.RealtimeProtect = true;
        if (!run.suffixes && settings.ScanSuffixes.empty()) run.suffixes = std::string(kServerScriptSuffixes);
    }
    if (run.suffixes) settings.ScanSuffixes = ParseSuffixList(*run.suffixes);
    if (run.burstLimit) settings.MaxQuarantineBurst = *run.burstLimit;
    if (run.metricsFile.empty()) run.metricsFile = PathToOs(settings.MetricsFile);
    if (run.onThreat.empty()) run.onThreat = PathToOs(settings.OnThreat);
    if (run.heuristic) settings.ScanHeuristic = *run.heuristic;
    if (!settings.WatchersActive() || settings.ProtectPaths.empty()) {
        std::fputs("webward-protect: nothing to watch: real-time protection is switched off or has no "
                   "folder in Config.xml; name folders with --watch DIR\n",
                   stderr);
        return 2;
    }
    for (const std::string& path : settings.ProtectPaths) {
        if (GetPathKind(path) != TPathKind::Directory) {
            std::fprintf(stderr, "webward-protect: %s: not a folder (watched once it appears)\n", Line(PathToOs(path)).c_str());
        }
    }

    TDeliveryLoop loop;
    TProtectionService protection(loop, dataDir);
    TProtectionWorker& worker = protection.Worker();
    // A restart judges again only what changed since the files were last judged clean.
    if (TResult<std::string> key = QuarantineKey(dataDir)) protection.UseVerdictCache(dataDir + "/verdicts-protect.cache", *key);
    const std::string allowList = AllowListFile(dataDir);
    TFileIdentity allowListLoaded = IdentityOf(allowList);
    TakeAllowList(allowList, protection);
    worker.SetReportOnly(run.reportOnly);
    std::optional<TThreatHook> hook;
    if (!run.onThreat.empty()) hook.emplace(run.onThreat);
    worker.SetThreatReporter([&events, &hook](const TThreatReport& report) {
        events.Emit(stdout, ThreatEvent(report));
        // Never on the judge's time: the program waits its turn on the hook's own thread.
        if (hook) hook->Post(FactsOfReport(report));
    });
    worker.SetNotice([&events](TProtectionWorker::TNoticeKind kind, const std::string& message) {
        if (kind == TProtectionWorker::TNoticeKind::BurstStopped) {
            events.Emit(stderr, QuarantineStoppedEvent(message));
        } else if (kind != TProtectionWorker::TNoticeKind::QuarantineFailed || !events.ToJournal()) {
            // The journal has a failed quarantine already, as the threat's own entry.
            std::fprintf(stderr, "webward-protect: WARNING: %s\n", Line(Display(message)).c_str());
        }
    });
    // What happens to the watch itself goes to the service's output too.
    protection.SetOnWatchStatus([&events](const TWatchStatus& status) { events.Emit(stderr, WatchEvent(status)); });
    TStatus onAccess = Failure("not asked for");
    if (run.mode != "inotify") onAccess = protection.StartOnAccess(settings, signatures, run.limits);
    if (!onAccess && run.mode == "fanotify") {
        std::fprintf(stderr, "webward-protect: on-access protection cannot start: %s\n", onAccess.Error().c_str());
        return 2;
    }
    if (!onAccess) protection.Start(settings, signatures);
    events.Emit(stderr, ProtectionStartedEvent(settings.ProtectPaths.size(), signatures->Date(), settings.ScanHeuristic));
    if (onAccess) {
        const std::string& fallback = protection.ChangesFallback();
        std::fprintf(stderr, "webward-protect: mode fanotify: opens under the protected folders wait until the file is "
                             "judged%s\n",
                     fallback.empty() ? ""
                                      : ("; changes come from a watch per folder (file-system marks: " + fallback + ")").c_str());
    } else if (run.mode == "auto") {
        std::fprintf(stderr, "webward-protect: mode inotify, a watch per folder (fanotify: %s)\n",
                     onAccess.Error().c_str());
    }
    WriteMetrics(run, protection, signatures, true);

    auto lastLook = std::chrono::steady_clock::now();
    while (!stopRequested) {
        loop.RunFor(std::chrono::milliseconds(100));
        protection.CheckMounts();
        const auto now = std::chrono::steady_clock::now();
        if (!reloadRequested && now - lastLook < std::chrono::seconds(2)) continue;
        lastLook = now;
        WriteMetrics(run, protection, signatures, true);
        const bool reload = reloadRequested.exchange(false);
        // webward-protect --allow and the desktop program write the list while this runs.
        if (const TFileIdentity current = IdentityOf(allowList); reload || current != allowListLoaded) {
            allowListLoaded = current;
            TakeAllowList(allowList, protection);
        }
        const TFileIdentity current = IdentityOf(database);
        if (!reload && current == loaded) continue;
        loaded = current;
        TakeDatabase(database, protection, signatures, events);
    }

    // Changes already read are still handed over; then opens wait no more, the watchers go and
    // the worker empties the queue before it stops.
    loop.RunPending();
    protection.StopWatching();
    loop.Close();
    for (int i = 0; i < 5 && !worker.Queue().Empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    protection.RequestStop();
    // A judge waiting on a read that does not answer (a hung file system) changes nothing on disk
    // while it waits: the service ends without it rather than wait as long as the file system does.
    const bool ended = worker.WaitFor(std::chrono::milliseconds(500)) && !protection.OnAccessHeld();
    if (ended) worker.Wait();
    WriteMetrics(run, protection, signatures, false);
    events.Emit(stderr, ProtectionStoppedEvent());
    if (!ended) {
        // Destroying the worker would wait for that judge; the gate's judge uses the worker.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}
