// Running a step on the main thread and waiting for it: how a worker hands work to the thread
// that owns the windows and settings.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace webward {

class TMainThreadCalls {
public:
    virtual ~TMainThreadCalls() = default;
    // Runs `step` on the main thread and returns once it has run (or once the main thread has
    // stopped taking steps, in which case it may not run at all).
    virtual void RunSync(std::function<void()> step) = 0;
};

// The main thread's side for programs without a window toolkit, and for tests: steps queued by
// workers run when the main thread calls RunFor or RunPending.
class TDeliveryLoop : public TMainThreadCalls {
public:
    ~TDeliveryLoop() override { Close(); }

    void RunSync(std::function<void()> step) override;

    // Runs queued steps as they come, for about `duration`.
    void RunFor(std::chrono::milliseconds duration);
    // Runs the steps queued now, without waiting.
    void RunPending();
    // Stops taking steps: waiting workers return, later ones return at once.
    void Close();

private:
    struct TCall {
        std::function<void()> step;
        bool done = false;
    };
    bool RunOne(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<TCall>> calls_;
    bool closed_ = false;
};

}  // namespace webward
