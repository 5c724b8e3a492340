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
//   webward-protect --list-quarantine [--json]     the copies, with where they came from
//   webward-protect --restore COPY [--to PATH]     puts a copy back (never over a file)
//   webward-protect --delete COPY                  removes a copy and its record
//   webward-protect --restore-all --since TIME     puts back every copy moved since then
//   webward-protect --allow FILE... | --disallow SHA256|PATH... | --list-allowed
//                                                  the allow list: files never flagged
#include <time.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/About.h"
#include "cli/ScanOutput.h"
#include "config/Settings.h"
#include "engine/SignatureDatabase.h"
#include "engine/SignatureSet.h"
#include "engine/SiteTrust.h"
#include "platform/DataFolder.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"
#include "platform/MainThread.h"
#include "protect/ProtectionService.h"
#include "protect/Quarantine.h"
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

constexpr const char* kUsage =
    "usage: webward-protect [--watch DIR]... [--suffixes TEXT] [--report-only] [--max-quarantine-burst N]\n"
    "       webward-protect --list-quarantine [--json]\n"
    "       webward-protect --restore COPY [--to PATH]\n"
    "       webward-protect --restore-all --since TIME\n"
    "       webward-protect --delete COPY\n"
    "       webward-protect --allow FILE... | --disallow SHA256|PATH... | --list-allowed\n";

constexpr const char* kHelp =
    "usage: webward-protect [--watch DIR]... [--suffixes TEXT] [--report-only] [--max-quarantine-burst N]\n"
    "       webward-protect --list-quarantine [--json]\n"
    "       webward-protect --restore COPY [--to PATH]\n"
    "       webward-protect --restore-all --since TIME\n"
    "       webward-protect --delete COPY\n"
    "       webward-protect --allow FILE... | --disallow SHA256|PATH... | --list-allowed\n"
    "\n"
    "Real-time protection: watches site folders and moves every file that a \"dangerous file\"\n"
    "signature matches into the quarantine folder of the data folder, logging it there and as one\n"
    "line PATH<TAB>QUARANTINE-COPY on standard output. Runs until SIGTERM or SIGINT.\n"
    "\n"
    "  --watch DIR         watch this folder and all below it (repeatable); replaces the\n"
    "                      protected folders of Config.xml and switches protection on\n"
    "  --suffixes TEXT     file types to watch, comma-separated; replaces those of Config.xml\n"
    "                      (default with --watch when Config.xml names none: every server-side\n"
    "                      script type); *.* watches every file\n"
    "  --list-quarantine   the quarantined copies, where they came from (--json: as JSON)\n"
    "  --restore COPY      puts a copy back where it was (--to PATH: elsewhere), never over a file\n"
    "  --delete COPY       removes a copy of the quarantine folder and its record\n"
    "  --restore-all --since TIME\n"
    "                      puts back every copy quarantined since TIME (YYYY-MM-DD [HH:MM[:SS]],\n"
    "                      local time), each as --restore does\n"
    "  --report-only       report threats (PATH<TAB>left in place: report only), move none\n"
    "  --max-quarantine-burst N\n"
    "                      more than N threats within a minute switch to report only until\n"
    "                      restarted or the signatures change (default: Config.xml's\n"
    "                      每分钟隔离上限, else 20; 0: no limit)\n"
    "  --allow FILE...     never flag files with the SHA-256 of FILE (the data folder's allowlist.txt)\n"
    "  --disallow SHA256|PATH...  takes entries off the allow list\n"
    "  --list-allowed      the allow list: SHA256  PATH\n"
    "\n"
    "A threat in a file that an installed Debian package put there, unchanged since (its MD5 as\n"
    "dpkg recorded it), is reported and never moved.\n"
    "  --help, --version   this text; the version, database and engine\n"
    "\n"
    "Exit status: 0 after a stop, 2 on an error or when there is nothing to watch.\n";

// The folders and file types given on the command line for this run.
struct TRunOptions {
    std::vector<std::string> watch;  // GBK text
    std::optional<std::string> suffixes;
    bool reportOnly = false;
    std::optional<unsigned> burstLimit;  // Config.xml's when not given
};

// Parses --watch and --suffixes; false with a message when anything else is given.
bool ParseRunOptions(const std::vector<std::string>& args, TRunOptions& options, std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string value;
        if (arg == "--report-only") {
            options.reportOnly = true;
            continue;
        }
        const bool takesValue = arg == "--watch" || arg == "--suffixes" || arg == "--max-quarantine-burst";
        if (const std::size_t equals = arg.find('='); arg.starts_with("--") && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg.resize(equals);
        } else if (takesValue && i + 1 < args.size()) {
            value = args[++i];
        } else {
            error = takesValue ? arg + " needs a value" : "unknown argument " + arg;
            return false;
        }
        if (arg == "--watch") {
            if (value.empty()) {
                error = "--watch needs a folder";
                return false;
            }
            // Absolute, so that what is watched and logged does not depend on where it started.
            options.watch.push_back(PathFromOs(std::filesystem::absolute(value).lexically_normal().string()));
        } else if (arg == "--suffixes") {
            options.suffixes = PathFromOs(value);
        } else if (arg == "--max-quarantine-burst") {
            options.burstLimit = ParseBurstLimit(value);
            if (!options.burstLimit) {
                error = "--max-quarantine-burst needs a number from 0 to " + std::to_string(kMaxQuarantineBurstSetting);
                return false;
            }
        } else {
            error = "unknown argument " + arg;
            return false;
        }
    }
    return true;
}

// A copy named by its path, or by its name in the quarantine folder.
std::string CopyPath(const std::string& dataDir, const std::string& argument) {
    const std::string path = PathFromOs(argument);
    return path.find('/') == std::string::npos ? QuarantineFolder(dataDir) + "/" + path : path;
}

int ListQuarantineCommand(const std::string& dataDir, bool json) {
    for (const TQuarantineEntry& entry : ListQuarantine(QuarantineFolder(dataDir))) {
        const std::string copy = PathToOs(entry.Copy);
        const TQuarantineRecord& r = entry.Record;
        const char* state = entry.State == TQuarantineEntry::kNoRecord ? "no record" : "damaged record";
        if (entry.State != TQuarantineEntry::kRecorded) {
            if (json) {
                std::printf("{\"copy\":%s,\"record\":%s}\n", JsonString(Display(entry.Copy)).c_str(), JsonString(state).c_str());
            } else {
                std::printf("%s\t%s\n", copy.c_str(), state);
            }
            continue;
        }
        if (json) {
            std::printf("{\"copy\":%s,\"path\":%s,\"size\":%llu,\"sha256\":\"%s\",\"mode\":\"%o\",\"owner\":%u,"
                        "\"group\":%u,\"mtime\":%lld,\"time\":%lld,\"name\":%s,\"code\":%s}\n",
                        JsonString(Display(entry.Copy)).c_str(), JsonString(Display(r.Path)).c_str(),
                        static_cast<unsigned long long>(r.Size), r.Sha256.c_str(), static_cast<unsigned>(r.Mode),
                        static_cast<unsigned>(r.Owner), static_cast<unsigned>(r.Group),
                        static_cast<long long>(r.ModifiedSeconds), static_cast<long long>(r.QuarantineTime),
                        JsonString(Display(r.SignatureName)).c_str(), JsonString(Display(r.SignatureCode)).c_str());
        } else {
            std::printf("%s\t%s\t%llu\t%s\t%s\n", copy.c_str(), PathToOs(r.Path).c_str(),
                        static_cast<unsigned long long>(r.Size), FormatLocalTime(r.QuarantineTime).c_str(),
                        Display(r.SignatureName).c_str());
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
int RestoreAll(const std::string& dataDir, std::time_t since) {
    int failed = 0, restored = 0;
    for (const TQuarantineEntry& entry : ListQuarantine(QuarantineFolder(dataDir))) {
        if (entry.State != TQuarantineEntry::kRecorded || entry.Record.QuarantineTime < since) continue;
        if (const std::optional<std::string> why = RestoreQuarantined(entry.Copy, "")) {
            std::fprintf(stderr, "webward-protect: %s: not restored: %s\n", PathToOs(entry.Copy).c_str(), why->c_str());
            ++failed;
        } else {
            std::printf("%s\t%s\n", PathToOs(entry.Copy).c_str(), PathToOs(entry.Record.Path).c_str());
            ++restored;
        }
    }
    std::fprintf(stderr, "webward-protect: %d restored, %d not\n", restored, failed);
    return failed == 0 ? 0 : 2;
}

// The allow list commands; nothing when the arguments start with none of them.
std::optional<int> AllowCommand(const std::string& dataDir, const std::vector<std::string>& args) {
    if (args.empty() || (args[0] != "--allow" && args[0] != "--disallow" && args[0] != "--list-allowed")) {
        return std::nullopt;
    }
    const std::string file = AllowListFile(dataDir);
    TAllowList allowed;
    if (std::string error; !allowed.Load(file, error)) {
        std::fprintf(stderr, "webward-protect: %s\n", error.c_str());
        return 2;
    }
    if (args[0] == "--list-allowed") {
        if (args.size() != 1) return std::fputs(kUsage, stderr), 2;
        for (const TAllowedFile& entry : allowed.Entries()) {
            std::printf("%s  %s\n", entry.Sha256.c_str(), PathToOs(entry.Path).c_str());
        }
        return 0;
    }
    if (args.size() < 2) return std::fputs(kUsage, stderr), 2;
    int status = 0;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[0] == "--allow") {
            const std::string path =
                PathFromOs(std::filesystem::absolute(args[i]).lexically_normal().string());
            if (!allowed.Add(path)) {
                std::fprintf(stderr, "webward-protect: %s: cannot be read\n", args[i].c_str());
                status = 2;
            }
        } else if (allowed.Remove(PathFromOs(args[i])) == 0 &&
                   allowed.Remove(PathFromOs(std::filesystem::absolute(args[i]).lexically_normal().string())) == 0) {
            std::fprintf(stderr, "webward-protect: %s: not on the allow list\n", args[i].c_str());
            status = 2;
        }
    }
    if (!allowed.Save(file)) {
        std::fprintf(stderr, "webward-protect: %s: cannot be written\n", PathToOs(file).c_str());
        return 2;
    }
    return status;
}

// The quarantine commands; nothing when the arguments start with none of them.
std::optional<int> QuarantineCommand(const std::string& dataDir, const std::vector<std::string>& args) {
    const auto fail = [](const std::string& message) {
        std::fprintf(stderr, "webward-protect: %s\n", message.c_str());
        return 2;
    };
    if (args.empty() || (args[0] != "--list-quarantine" && args[0] != "--restore" && args[0] != "--delete" &&
                         args[0] != "--restore-all")) {
        return std::nullopt;
    }
    if (args[0] == "--restore-all" && args.size() == 3 && args[1] == "--since") {
        const std::optional<std::time_t> since = ParseLocalTime(args[2]);
        return since ? RestoreAll(dataDir, *since) : fail("--since needs YYYY-MM-DD [HH:MM[:SS]]");
    }
    if (args[0] == "--list-quarantine" && (args.size() == 1 || (args.size() == 2 && args[1] == "--json"))) {
        return ListQuarantineCommand(dataDir, args.size() == 2);
    }
    if (args[0] == "--restore" && (args.size() == 2 || (args.size() == 4 && args[2] == "--to"))) {
        const std::optional<std::string> why = RestoreQuarantined(CopyPath(dataDir, args[1]), args.size() == 4 ? PathFromOs(args[3]) : "");
        return why ? fail(args[1] + ": not restored: " + *why) : 0;
    }
    if (args[0] == "--delete" && args.size() == 2) {
        const std::optional<std::string> why = DeleteQuarantined(QuarantineFolder(dataDir), CopyPath(dataDir, args[1]));
        return why ? fail(args[1] + ": not deleted: " + *why) : 0;
    }
    std::fputs(kUsage, stderr);
    return 2;
}

// A line about protection itself (GBK text): on standard error, for the journal, and in the
// day's log.
void Tell(TProtectionWorker& worker, const std::string& message) {
    std::fprintf(stderr, "webward-protect: %s\n", Line(Display(message)).c_str());
    worker.LogEvent(message);
}

// Hands a new database to protection; one that cannot be used leaves it with the signatures it has.
void TakeDatabase(const std::string& database, TProtectionService& protection, TSignatureSetPtr& inUse) {
    TResult<TSignatureSetPtr> loaded = LoadSignatureSet(database);
    if (!loaded) {
        std::fprintf(stderr, "webward-protect: %s; the signatures of %s stay in use\n", loaded.Error().c_str(),
                     Display(inUse->Date()).c_str());
        return;
    }
    inUse = std::move(*loaded);
    protection.UseSignatures(inUse);
    Tell(protection.Worker(), "signatures of " + inUse->Date() + " loaded");
}

// Hands the allow list to the worker; one that cannot be read leaves it with the list it has.
void TakeAllowList(const std::string& file, TProtectionWorker& worker) {
    TAllowList allowed;
    if (std::string error; !allowed.Load(file, error)) {
        std::fprintf(stderr, "webward-protect: %s; the allow list in use stays\n", error.c_str());
        return;
    }
    if (!allowed.Empty()) Tell(worker, "allow list of " + std::to_string(allowed.Entries().size()) + " file(s) loaded");
    worker.SetAllowList(std::move(allowed));
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto status = AnswerAbout(argc, argv, "webward-protect", kHelp)) return *status;
    const TResult<std::string> data = UseDataFolder();
    if (!data) {
        std::fprintf(stderr, "webward-protect: data folder: %s\n", data.Error().c_str());
        return 2;
    }
    const std::string& dataDir = *data;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const std::optional<int> status = QuarantineCommand(dataDir, args)) return *status;
    if (const std::optional<int> status = AllowCommand(dataDir, args)) return *status;
    TRunOptions run;
    if (std::string error; !ParseRunOptions(args, run, error)) {
        std::fprintf(stderr, "webward-protect: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    struct sigaction reload {};
    reload.sa_handler = RequestReload;
    sigaction(SIGHUP, &reload, nullptr);

    TSettings settings;
    if (TResult<TSettings> read = ReadConfig(dataDir, settings)) {
        settings = std::move(*read);
    } else {
        std::fprintf(stderr, "webward-protect: Config.xml: %s\n", read.Error().c_str());
    }
    // Without a usable database nothing would ever be found: refuse rather than pretend.
    const std::string database = SignatureFileOf(dataDir);
    TFileIdentity loaded = IdentityOf(database);
    std::string warning;
    TResult<TSignatureSetPtr> firstSet = LoadSignatureSet(database, &warning);
    if (!firstSet) {
        std::fprintf(stderr, "webward-protect: %s\n", firstSet.Error().c_str());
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
    const std::string allowList = AllowListFile(dataDir);
    TFileIdentity allowListLoaded = IdentityOf(allowList);
    TakeAllowList(allowList, worker);
    worker.SetReportOnly(run.reportOnly);
    worker.SetLeftReport([](const std::string& path, const std::string& why) {
        std::printf("%s\tleft in place: %s\n", Line(PathToOs(path)).c_str(), Line(Display(why)).c_str());
        std::fflush(stdout);
    });
    worker.SetNotice([](const std::string& message) {
        std::fprintf(stderr, "webward-protect: WARNING: %s\n", Line(Display(message)).c_str());
    });
    worker.SetQuarantineReport([](const std::string& path, const std::string& copy) {
        std::printf("%s\t%s\n", Line(PathToOs(path)).c_str(), Line(PathToOs(copy)).c_str());
        std::fflush(stdout);
    });
    // What happens to the watch itself goes to the service's output too.
    protection.SetOnWatchStatus([](const std::string& message) {
        std::fprintf(stderr, "webward-protect: %s\n", Line(Display(message)).c_str());
    });
    protection.Start(settings, signatures);
    std::fprintf(stderr, "webward-protect: watching %zu folder(s) with signatures of %s\n",
                 protection.Watchers().size(), Display(signatures->Date()).c_str());
    // What was there before the watches began is judged too, behind every new change.
    std::thread firstWalk([&protection] { protection.QueueExistingFiles(stopRequested); });

    auto lastLook = std::chrono::steady_clock::now();
    while (!stopRequested) {
        loop.RunFor(std::chrono::milliseconds(100));
        const auto now = std::chrono::steady_clock::now();
        if (!reloadRequested && now - lastLook < std::chrono::seconds(2)) continue;
        lastLook = now;
        const bool reload = reloadRequested.exchange(false);
        // webward-protect --allow and the desktop program write the list while this runs.
        if (const TFileIdentity current = IdentityOf(allowList); reload || current != allowListLoaded) {
            allowListLoaded = current;
            TakeAllowList(allowList, worker);
        }
        const TFileIdentity current = IdentityOf(database);
        if (!reload && current == loaded) continue;
        loaded = current;
        TakeDatabase(database, protection, signatures);
    }

    firstWalk.join();
    // Changes already read are still handed over, then the watchers go and the worker empties
    // the queue before it stops.
    loop.RunPending();
    protection.StopWatching();
    loop.Close();
    for (int i = 0; i < 8 && !worker.Queue().Empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    protection.RequestStop();
    worker.Wait();
    std::fputs("webward-protect: stopped\n", stderr);
    return 0;
}
