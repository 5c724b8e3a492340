// webward-protect: real-time protection for servers without a desktop.
//
// Reads Config.xml and scandata.dll beside the program, watches every protected folder while one
// of the three watcher switches is on, and quarantines and logs threats exactly as the desktop
// program does. One line per quarantined file on standard output: PATH<TAB>QUARANTINE-COPY.
// SIGTERM or SIGINT ends it after the files already reported have been handled.
//
//   webward-protect --list-quarantine [--json]     the copies, with where they came from
//   webward-protect --restore COPY [--to PATH]     puts a copy back (never over a file)
//   webward-protect --delete COPY                  removes a copy and its record
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/Unit_func_Signatures.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"
#include "platform/MainThread.h"
#include "platform/Paths.h"
#include "protect/Unit_FileSystemWatcher.h"
#include "protect/Unit_ThreadProtection.h"
#include "protect/Unit_ThreadProtection_Quarantine.h"
#include "settings/Unit_func_Settings.h"
#include "tools/ScanOutput.h"

using namespace webward;

namespace {

std::atomic<bool> stopRequested = false;

void RequestStop(int) { stopRequested = true; }

std::string Display(const std::string& text) { return Gb18030ToUtf8Lossy(text); }

constexpr const char* kUsage =
    "usage: webward-protect                 (settings come from Config.xml beside the program)\n"
    "       webward-protect --list-quarantine [--json]\n"
    "       webward-protect --restore COPY [--to PATH]\n"
    "       webward-protect --delete COPY\n";

// A copy named by its path, or by its name in the quarantine folder.
std::string CopyPath(const std::string& argument) {
    const std::string path = PathFromOs(argument);
    return path.find('/') == std::string::npos ? QuarantineFolder() + "/" + path : path;
}

int ListQuarantineCommand(bool json) {
    for (const TQuarantineEntry& entry : ListQuarantine(QuarantineFolder())) {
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

// The quarantine commands; nothing when the arguments are none of them.
std::optional<int> QuarantineCommand(const std::vector<std::string>& args) {
    const auto fail = [](const std::string& message) {
        std::fprintf(stderr, "webward-protect: %s\n", message.c_str());
        return 2;
    };
    if (args.empty()) return std::nullopt;
    if (args[0] == "--list-quarantine" && (args.size() == 1 || (args.size() == 2 && args[1] == "--json"))) {
        return ListQuarantineCommand(args.size() == 2);
    }
    if (args[0] == "--restore" && (args.size() == 2 || (args.size() == 4 && args[2] == "--to"))) {
        const std::optional<std::string> why = RestoreQuarantined(CopyPath(args[1]), args.size() == 4 ? PathFromOs(args[3]) : "");
        return why ? fail(args[1] + ": not restored: " + *why) : 0;
    }
    if (args[0] == "--delete" && args.size() == 2) {
        const std::optional<std::string> why = DeleteQuarantined(CopyPath(args[1]));
        return why ? fail(args[1] + ": not deleted: " + *why) : 0;
    }
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    AppDir = ExecutableDirectory();
    if (const std::optional<int> status = QuarantineCommand(std::vector<std::string>(argv + 1, argv + argc))) {
        return *status;
    }
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    ReadConfig([](const std::string& error) {
        std::fprintf(stderr, "webward-protect: Config.xml: %s\n", Display(error).c_str());
    });
    // Without a usable database nothing would ever be found: refuse rather than pretend.
    std::string error, warning;
    if (!LoadDatabaseForUse(AppDir + "/scandata.dll", FeatureCodes, CodeDate, error, warning)) {
        std::fprintf(stderr, "webward-protect: %s\n", error.c_str());
        return 2;
    }
    if (!warning.empty()) std::fprintf(stderr, "webward-protect: %s\n", warning.c_str());
    const bool active = ScanAutoProtect || RealtimeProtect || ScanHeuristic;
    if (!active || ProtectPaths.empty()) {
        std::fputs("webward-protect: real-time protection is switched off or has no folder in "
                   "Config.xml; waiting for a stop\n",
                   stderr);
    }

    TThreadProtection worker;
    worker.Configure(FeatureCodes);
    worker.SetQuarantineReport([](const std::string& path, const std::string& copy) {
        std::printf("%s\t%s\n", PathToOs(path).c_str(), PathToOs(copy).c_str());
        std::fflush(stdout);
    });
    worker.Paused = false;
    worker.Start();

    TDeliveryLoop loop;
    std::vector<std::unique_ptr<TFileSystemWatcher>> watchers;
    for (const std::string& path : ProtectPaths) {
        auto watcher = std::make_unique<TFileSystemWatcher>(loop);
        watcher->SetNotifyFilters({nfFileNameChange, nfDirNameChange, nfWriteChange});
        watcher->SetWatchedDir(path);
        watcher->SetOnChange(FileSystemWatcheChange);
        // What happens to the watch itself goes to the service's output and to the day's log.
        watcher->SetOnStatus([&worker](const std::string& message) {
            std::fprintf(stderr, "webward-protect: %s\n", Display(message).c_str());
            worker.LogEvent(message);
        });
        watcher->SetWatchSubTree(true);
        watcher->SetActived(active);
        watchers.push_back(std::move(watcher));
    }
    std::fprintf(stderr, "webward-protect: watching %zu folder(s) with signatures of %s\n",
                 active ? watchers.size() : 0, Display(CodeDate).c_str());

    while (!stopRequested) loop.RunFor(std::chrono::milliseconds(100));

    // Changes already read are still handed over, then the watchers go and the worker empties
    // the queue before it stops.
    loop.RunPending();
    watchers.clear();
    loop.Close();
    for (int i = 0; i < 8 && !ProtectQueue.Empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    worker.RequestStop();
    worker.Wait();
    std::fputs("webward-protect: stopped\n", stderr);
    return 0;
}
