// A program of the administrator's run for each threat (a mail, a chat message, a ticket):
// --on-threat PROGRAM of the tools, or Config.xml's 威胁时运行 for the desktop program's and the
// service's protection. It gets the threat's facts as its arguments and environment:
//
//   PROGRAM PATH LEVEL SIGNATURE ACTION [COPY]
//   WEBWARD_PATH, WEBWARD_LEVEL, WEBWARD_SIGNATURE, WEBWARD_ACTION, WEBWARD_COPY
//
// started as an argument vector, never through a shell, so no name in a site can add a command;
// standard input from /dev/null, its output the tool's. At most kMaxRunning run at once (more wait
// their turn, so a flood of threats cannot fork the machine to death), each is killed after
// kTimeLimit, and a failure to start is said once on standard error.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "protect/ProtectionWorker.h"

namespace webward {

struct TThreatFacts {
    std::string Path;       // as the file system spells it
    std::string Level;      // "quarantine", "dangerous" or "suspicious"
    std::string Signature;  // UTF-8
    std::string Action;     // "quarantined", "reported", "left in place: ...", "found"
    std::string Copy;       // the quarantine copy, when there is one
};

// What the program is told of a threat protection found.
TThreatFacts FactsOfReport(const TThreatReport& report);

class TThreatHook {
public:
    static constexpr unsigned kMaxRunning = 4;
    static constexpr std::chrono::seconds kTimeLimit{30};
    static constexpr std::size_t kMaxPending = 1000;

    explicit TThreatHook(std::string program) : program_(std::move(program)) {}
    // Waits for every run still going.
    ~TThreatHook();
    TThreatHook(const TThreatHook&) = delete;
    TThreatHook& operator=(const TThreatHook&) = delete;

    // Starts the program for one threat, from any thread; waits while kMaxRunning run.
    void Run(const TThreatFacts& facts);
    // The same without waiting, for a judge that must not be held up: the threat waits its turn
    // on a thread of the hook's own (at most kMaxPending wait; more are dropped, and said).
    void Post(const TThreatFacts& facts);
    // Waits until every run has ended (posted ones included).
    void Wait();

private:
    // Shared with the thread that waits for each run, which may end after the hook: nothing of a
    // long-running service piles up per threat.
    struct TState {
        std::mutex Mutex;
        std::condition_variable Changed;
        unsigned Running = 0;
        bool ToldFailure = false;
    };
    static void Watch(std::shared_ptr<TState> state, pid_t child, std::string program);

    void Dispatch();

    std::string program_;
    std::shared_ptr<TState> state_ = std::make_shared<TState>();
    std::mutex pendingMutex_;
    std::condition_variable pendingChanged_;
    std::deque<TThreatFacts> pending_;  // under pendingMutex_
    std::size_t dispatching_ = 0;       // taken from pending_, not yet started; under pendingMutex_
    bool stopping_ = false;             // under pendingMutex_
    std::size_t dropped_ = 0;           // under pendingMutex_
    std::thread dispatcher_;            // started by the first Post
};

}  // namespace webward
