// webward-protect: real-time protection for servers without a desktop.
//
// Reads Config.xml and scandata.dll beside the program, watches every protected folder while one
// of the three watcher switches is on, and quarantines and logs threats exactly as the desktop
// program does. One line per quarantined file on standard output: PATH<TAB>QUARANTINE-COPY.
// SIGTERM or SIGINT ends it after the files already reported have been handled.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "engine/Unit_func_Signatures.h"
#include "platform/GbkText.h"
#include "platform/MainThread.h"
#include "platform/Paths.h"
#include "protect/Unit_FileSystemWatcher.h"
#include "protect/Unit_ThreadProtection.h"
#include "settings/Unit_func_Settings.h"

using namespace webward;

namespace {

std::atomic<bool> stopRequested = false;

void RequestStop(int) { stopRequested = true; }

std::string Display(const std::string& text) { return Gb18030ToUtf8Lossy(text); }

}  // namespace

int main(int argc, char**) {
    if (argc > 1) {
        std::fputs("usage: webward-protect   (settings come from Config.xml beside the program)\n", stderr);
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    AppDir = ExecutableDirectory();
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
            try {
                worker.LogEvent(message);
            } catch (const std::exception&) {
                // The line is on standard error; the log is written again with the next line.
            }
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
