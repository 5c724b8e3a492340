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

#include "cli/About.h"
#include "engine/SignatureDatabase.h"
#include "engine/SignatureSet.h"
#include "platform/GbkText.h"
#include "update/UpdateJob.h"

using namespace webward;

namespace {

constexpr const char* kHelp =
    "usage: webward-update [--timeout SECONDS] [--mirror http://HOST[:PORT]]...\n"
    "Makes one signature update attempt for the database of the data folder, mirror after mirror,\n"
    "and prints \"updated: DATE\", \"current: DATE\" or \"failed: REASON\".\n"
    "\n"
    "  --timeout SECONDS   the deadline of the attempt on each mirror (default 120)\n"
    "  --mirror URL        a mirror to ask, in place of the built-in ones (repeatable)\n"
    "  --help, --version   this text; the version, database and engine\n"
    "\n"
    "Exit status: 0 updated, 1 already current, 2 failed.\n";

int Fail(const std::string& reason) {
    std::printf("failed: %s\n", reason.c_str());
    return 2;
}

// A mirror is an http address of a host, with an optional port and nothing after it.
bool ValidMirror(std::string& mirror) {
    while (mirror.ends_with('/')) mirror.pop_back();
    const std::string scheme = "http://";
    if (!mirror.starts_with(scheme) || mirror.size() == scheme.size()) return false;
    const std::string host = mirror.substr(scheme.size());
    return host.find_first_of("/?#@ \t") == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto status = AnswerAbout(argc, argv, "webward-update", kHelp)) return *status;
    std::vector<std::string> mirrors;
    THttpLimits limits = DefaultHttpLimits();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string value;
        const bool timeout = arg == "--timeout" || arg.starts_with("--timeout=");
        if ((arg == "--mirror" || arg == "--timeout") && i + 1 < argc) {
            value = argv[++i];
        } else if (arg.starts_with("--mirror=") || arg.starts_with("--timeout=")) {
            value = arg.substr(arg.find('=') + 1);
        } else {
            std::fprintf(stderr, "usage: webward-update [--timeout SECONDS] [--mirror http://HOST[:PORT]]...\n");
            return Fail("unknown argument " + arg);
        }
        if (timeout) {
            // The deadline of the attempt on each mirror.
            char* end = nullptr;
            const unsigned long seconds = std::strtoul(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || seconds < 1 || seconds > 86400) {
                return Fail("--timeout needs a number of seconds from 1 to 86400");
            }
            limits.Deadline = std::chrono::seconds(seconds);
            continue;
        }
        if (!ValidMirror(value)) return Fail("not a mirror address: " + value + " (http://HOST[:PORT])");
        mirrors.push_back(value);
    }
    if (mirrors.empty()) mirrors = DefaultMirrors();

    const TResult<std::string> dataDir = UseDataFolder();
    if (!dataDir) return Fail("data folder: " + dataDir.Error());
    TSignatureList held;
    std::string heldDate;
    if (LoadSignatureListFrom(SignatureFileOf(*dataDir), held, heldDate) != kLoadOk) heldDate = kNoSignatureFile;

    TUpdateJob update(nullptr, false, *dataDir, mirrors);
    update.SetKnownDate(heldDate);
    update.SetLimits(limits);
    update.SetOnWarning([](const std::string& message) { std::fprintf(stderr, "webward-update: %s\n", message.c_str()); });
    update.Start();
    update.Wait();
    const std::string date = Gb18030ToUtf8Lossy(update.KnownDate());
    switch (update.LastOutcome()) {
        case TUpdateJob::TOutcome::Updated:
            std::printf("updated: %s\n", date.c_str());
            return 0;
        case TUpdateJob::TOutcome::Current:
            std::printf("current: %s\n", date.c_str());
            return 1;
        default:
            return Fail(update.LastFailure());
    }
}
