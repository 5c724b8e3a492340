// webward-update: one signature update attempt, for cron or a systemd timer.
//
//   webward-update [--timeout SECONDS] [--mirror http://HOST[:PORT]]...
//   webward-update --help | --version
//
// Updates scandata.dll of the data folder. Prints "updated: DATE", "current: DATE" or
// "failed: REASON"; exit status 0, 1 or 2.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Journal.h"
#include "cli/Metrics.h"
#include "cli/ServiceEvents.h"
#include "engine/SignatureDatabase.h"
#include "engine/SignatureSet.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"
#include "update/UpdateJob.h"

using namespace webward;

namespace {

constexpr const char* kDescription =
    "Makes one signature update attempt for the database of the data folder, mirror after mirror,\n"
    "and prints \"updated: DATE\", \"current: DATE\" or \"failed: REASON\".\n"
    "Exit status: 0 updated, 1 already current, 2 failed or a command line that cannot be followed.";

// A mirror is an http address of a host, with an optional port and nothing after it.
bool ValidMirror(std::string& mirror) {
    while (mirror.ends_with('/')) mirror.pop_back();
    const std::string scheme = mirror.starts_with("https://") ? "https://" : "http://";
    if (!mirror.starts_with(scheme) || mirror.size() == scheme.size()) return false;
    const std::string host = mirror.substr(scheme.size());
    return host.find_first_of("/?#@ \t") == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> mirrors;
    // Zero stands for "not given". The range check below refuses a typed 0, so the two cannot be
    // confused, and the default deadline then stays.
    unsigned timeout = 0;
    std::string metricsFile;
    TCommandLine line("webward-update", kDescription);
    std::string caFile;
    line->add_option("--mirror", mirrors, "a mirror to ask, in place of the built-in ones (repeatable)")
        ->type_name("http[s]://HOST[:PORT]");
    line->add_option("--ca-file", caFile,
                     "certificates (PEM) an https:// mirror may be signed by, besides the system's store")
        ->type_name("FILE")
        ->check(CLI::ExistingFile);
    line->add_option("--timeout", timeout, "the deadline of the attempt on each mirror (default 120)")
        ->type_name("SECONDS")
        ->check(CLI::Range(1, 86400).description(""));
    line->add_option("--metrics-file", metricsFile,
                     "write what the attempt came to in Prometheus' text format to this file (for the node "
                     "exporter's textfile collector)")
        ->type_name("PATH");
    if (const std::optional<int> status = line.Parse(argc, argv)) return *status;
    THttpLimits limits = DefaultHttpLimits();
    if (timeout != 0) limits.Deadline = std::chrono::seconds(timeout);
    limits.CaFile = caFile;
    // Taken by reference so that the trimmed form is what the update uses. One bad address ends
    // the run before the data folder is looked at.
    for (std::string& mirror : mirrors) {
        if (!ValidMirror(mirror)) return line.Mistake("not a mirror address: " + mirror + " (http[s]://HOST[:PORT])");
    }
    // Mirrors from the command line replace the built-in list; they are not added to it.
    if (mirrors.empty()) mirrors = DefaultMirrors();

    const TEventOutput events("webward-update");
    const TResult<std::string> dataDir = UseDataFolder();
    if (!dataDir) {
        // This early failure is reported as an event in the same form as the final outcome, with
        // an empty date since no database was looked at.
        events.Emit(stdout, UpdateEvent(TUpdateResult::Failed, "", "data folder: " + dataDir.Error()));
        return 2;
    }
    TSignatureList held;
    std::string heldDate;
    // An unreadable or absent database is no reason to stop, as the update may supply one. Only
    // the date goes on to the job; the list itself is not used.
    if (LoadSignatureListFrom(SignatureFileOf(*dataDir), held, heldDate) != kLoadOk) heldDate = kNoSignatureFile;

    TUpdateJob update(nullptr, false, *dataDir, mirrors);
    update.SetKnownDate(heldDate);
    update.SetLimits(limits);
    // Date, limits and warning handler are all set before Start. The handler refers to events,
    // which is declared before update and so outlives it.
    update.SetOnWarning([&events](const std::string& message) { events.Emit(stderr, UpdateWarningEvent(message)); });
    update.Start();
    // Blocks until the attempt is over; the date and outcome below are read only after that.
    update.Wait();
    const std::string date = Gb18030ToUtf8Lossy(update.KnownDate());
    const TUpdateJob::TOutcome outcome = update.LastOutcome();
    // Whatever is neither Updated nor Current counts as Failed.
    const TUpdateResult result = outcome == TUpdateJob::TOutcome::Updated   ? TUpdateResult::Updated
                                 : outcome == TUpdateJob::TOutcome::Current ? TUpdateResult::Current
                                                                            : TUpdateResult::Failed;
    if (!metricsFile.empty()) {
        std::string previous;
        // The earlier text is passed to FormatUpdateMetrics along with the new state. Its read may
        // fail, as on a first run with no file yet, so the result is dropped on purpose.
        static_cast<void>(ReadFileContents(PathFromOs(metricsFile), previous));
        const TUpdateState state{std::time(nullptr), UpdateResultName(result), update.LastFailure(), date};
        // A metrics file that cannot be written gives a message only; the exit status still tells
        // how the update went.
        if (!WriteFileAtomic(PathFromOs(metricsFile), FormatUpdateMetrics(state, previous))) {
            std::fprintf(stderr, "webward-update: %s: cannot write the metrics file\n", metricsFile.c_str());
        }
    }
    events.Emit(stdout, UpdateEvent(result, date, update.LastFailure()));
    // The enum's numbers are the exit statuses, so Updated, Current and Failed must stay 0, 1 and
    // 2.
    return static_cast<int>(result);
}
