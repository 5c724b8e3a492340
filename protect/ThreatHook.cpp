/*
 * Turns a threat's facts into a run of the administrator's program, either on the caller's thread
 * or by way of a queue. Post fills the queue, the one Dispatch thread empties it into Run, and Run
 * starts the program and leaves it to a detached Watch thread that reaps it. The queue and its
 * counters are under pendingMutex_, the count of running programs under the shared state's own
 * mutex, and the two are never held together.
 */
#include "protect/ThreatHook.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/GbkText.h"
#include "verdict/SignatureRoles.h"

extern char** environ;

namespace webward {

TThreatFacts FactsOfReport(const TThreatReport& report) {
    std::string action;
    switch (report.Action) {
        case TThreatReport::kQuarantined: action = "quarantined"; break;
        case TThreatReport::kReported: action = "left in place: " + report.Why; break;
        case TThreatReport::kFailed: action = "left in place: quarantine failed: " + Gb18030ToUtf8Lossy(report.Why); break;
        case TThreatReport::kGone: action = "gone"; break;
    }
    // The level is looked up by the signature's name as the report has it, before the conversion
    // to UTF-8. An empty Copy stays empty, which Run takes as the sign to leave out the last
    // argument.
    return {PathToOs(report.Path), std::string(LevelName(LevelOfName(report.Signature))), Gb18030ToUtf8Lossy(report.Signature),
            action, report.Copy.empty() ? "" : PathToOs(report.Copy)};
}

TThreatHook::~TThreatHook() {
    {
        std::lock_guard lock(pendingMutex_);
        stopping_ = true;
        if (!pending_.empty()) {
            std::fprintf(stderr, "webward: --on-threat %s: %zu threat(s) not handed over at the stop\n", program_.c_str(),
                         pending_.size());
        }
        pending_.clear();
    }
    pendingChanged_.notify_all();
    // Joined before Wait, so that no posted run can start once the running ones are being counted
    // down. Without any Post there is no thread to join.
    if (dispatcher_.joinable()) dispatcher_.join();
    Wait();
}

void TThreatHook::Post(const TThreatFacts& facts) {
    std::lock_guard lock(pendingMutex_);
    if (stopping_) return;
    // With 1000 waiting, the next is dropped. Only the first drop in the hook's life prints a
    // line.
    if (pending_.size() >= kMaxPending) {
        if (dropped_++ == 0) std::fprintf(stderr, "webward: --on-threat %s: too many threats waiting, some not handed over\n", program_.c_str());
        return;
    }
    pending_.push_back(facts);
    if (!dispatcher_.joinable()) dispatcher_ = std::thread([this] { Dispatch(); });
    // Wait sleeps on the same condition, so waking just one thread could miss the dispatcher.
    pendingChanged_.notify_all();
}

void TThreatHook::Dispatch() {
    std::unique_lock lock(pendingMutex_);
    for (;;) {
        pendingChanged_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
        if (stopping_) return;
        TThreatFacts facts = std::move(pending_.front());
        pending_.pop_front();
        // Counted while still under the lock: otherwise Wait could find the queue empty and
        // nothing running while this threat is on its way into Run.
        ++dispatching_;
        lock.unlock();
        Run(facts);
        lock.lock();
        --dispatching_;
        pendingChanged_.notify_all();
    }
}

void TThreatHook::Run(const TThreatFacts& facts) {
    {
        // The slot is taken before the program starts, so callers on several threads cannot pass
        // the limit together. A failed start gives it back below, otherwise Watch does.
        std::unique_lock lock(state_->Mutex);
        state_->Changed.wait(lock, [&] { return state_->Running < kMaxRunning; });
        ++state_->Running;
    }
    std::vector<std::string> args = {program_, facts.Path, facts.Level, facts.Signature, facts.Action};
    if (!facts.Copy.empty()) args.push_back(facts.Copy);
    std::vector<std::string> env;
    // Inherited WEBWARD_ variables are left out, so each name appears once, with this threat's
    // value.
    for (char** entry = environ; *entry; ++entry) {
        if (std::strncmp(*entry, "WEBWARD_", 8) != 0) env.emplace_back(*entry);
    }
    env.push_back("WEBWARD_PATH=" + facts.Path);
    env.push_back("WEBWARD_LEVEL=" + facts.Level);
    env.push_back("WEBWARD_SIGNATURE=" + facts.Signature);
    env.push_back("WEBWARD_ACTION=" + facts.Action);
    env.push_back("WEBWARD_COPY=" + facts.Copy);
    // The pointers lead into the strings themselves, so args and env must stay unchanged until the
    // spawn returns.
    const auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> out;
        for (std::string& text : strings) out.push_back(text.data());
        out.push_back(nullptr);
        return out;
    };
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Its own process group, so the time limit ends whatever it started too.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t child = -1;
    const int error = posix_spawnp(&child, program_.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::lock_guard lock(state_->Mutex);
        --state_->Running;
        state_->Changed.notify_all();
        if (!state_->ToldFailure) {
            state_->ToldFailure = true;
            std::fprintf(stderr, "webward: --on-threat %s: cannot be started: %s\n", program_.c_str(), std::strerror(error));
        }
        return;
    }
    std::thread(Watch, state_, child, program_).detach();
}

void TThreatHook::Watch(std::shared_ptr<TState> state, pid_t child, std::string program) {
    const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
    bool killed = false;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(child, &status, WNOHANG);
        // Zero means still running. An error other than an interruption also ends the loop, or the
        // slot would never come free.
        if (done == child || (done < 0 && errno != EINTR)) break;
        if (!killed && std::chrono::steady_clock::now() >= deadline) {
            // The negative number addresses the whole group, whose id is the child's pid. The loop
            // then goes on until the killed child is reaped.
            kill(-child, SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (killed) std::fprintf(stderr, "webward: --on-threat %s: stopped after %lld s\n", program.c_str(),
                             static_cast<long long>(kTimeLimit.count()));
    std::lock_guard lock(state->Mutex);
    --state->Running;
    state->Changed.notify_all();
}

void TThreatHook::Wait() {
    {
        // The queue comes first: a posted threat is counted in Running before it leaves
        // dispatching_, so the second wait cannot miss it. During a stop the first wait ends at
        // once.
        std::unique_lock lock(pendingMutex_);
        pendingChanged_.wait(lock, [&] { return stopping_ || (pending_.empty() && dispatching_ == 0); });
    }
    std::unique_lock lock(state_->Mutex);
    state_->Changed.wait(lock, [&] { return state_->Running == 0; });
}

}  // namespace webward
