#include "protect/BurstGuard.h"

#include <sys/stat.h>

#include <ctime>

#include "platform/GbkText.h"

namespace webward {

void TBurstGuard::RulesChanged() {
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    since_ = std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
    std::lock_guard lock(mutex_);
    recent_.clear();
    holding_ = false;
}

bool TBurstGuard::WasThereBefore(const std::string& path) const {
    // The kernel stamps change times from a clock a tick behind: a change made just after the
    // rules took effect must not pass for an old file.
    constexpr std::int64_t kClockSlack = 20'000'000;
    struct stat st {};
    if (lstat(PathToOs(path).c_str(), &st) != 0) return false;
    const std::int64_t changed = std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
    return changed < since_.load() - kClockSlack;
}

TBurstGuard::TAdmission TBurstGuard::Admit() {
    if (limit_ == 0) return TAdmission::Move;
    std::lock_guard lock(mutex_);
    if (holding_) return TAdmission::Hold;
    const auto now = std::chrono::steady_clock::now();
    while (!recent_.empty() && now - recent_.front() > std::chrono::minutes(1)) recent_.pop_front();
    recent_.push_back(now);
    if (recent_.size() <= limit_) return TAdmission::Move;
    holding_ = true;
    recent_.clear();
    return TAdmission::HoldFromNow;
}

}  // namespace webward
