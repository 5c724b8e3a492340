/*
 * Queues callers' steps under one mutex and runs them on whichever thread calls RunFor or
 * RunPending, while each caller waits on the shared condition variable until its step is done or
 * the loop closes.
 */
#include "platform/MainThread.h"

namespace webward {

void TDeliveryLoop::RunSync(std::function<void()> step) {
    auto call = std::make_shared<TCall>();
    call->step = std::move(step);
    std::unique_lock lock(mutex_);
    if (closed_) return;
    calls_.push_back(call);
    changed_.notify_all();
    changed_.wait(lock, [&] { return call->done || closed_; });
}

bool TDeliveryLoop::RunOne(std::unique_lock<std::mutex>& lock) {
    if (calls_.empty()) return false;
    std::shared_ptr<TCall> call = calls_.front();
    calls_.pop_front();
    // The lock is released while the step runs, so other threads can queue steps or close the loop
    // meanwhile; the shared pointer keeps the call alive off the queue.
    lock.unlock();
    call->step();
    lock.lock();
    call->done = true;
    changed_.notify_all();
    return true;
}

void TDeliveryLoop::RunFor(std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    std::unique_lock lock(mutex_);
    while (!closed_) {
        if (RunOne(lock)) continue;
        if (changed_.wait_until(lock, until) == std::cv_status::timeout && calls_.empty()) return;
    }
}

void TDeliveryLoop::RunPending() {
    std::unique_lock lock(mutex_);
    while (!closed_ && RunOne(lock)) {
    }
}

void TDeliveryLoop::Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    calls_.clear();
    changed_.notify_all();
}

}  // namespace webward
