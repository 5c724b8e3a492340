// Desktop services without a window toolkit: the single-instance lock, the start-at-log-on entry
// and the machine's own address.
#pragma once

#include <string>

#include "platform/Descriptor.h"

namespace webward {

// A machine-wide lock held for the life of the process (or of this object), which the kernel
// releases even when the process is killed. Built on an abstract Unix socket.
class TInstanceLock {
public:
    TInstanceLock() = default;
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    // Takes the lock of that name; false when another holder has it. Names longer than the
    // socket address allows are cut.
    bool Acquire(const std::string& name);

private:
    TFd fd_;
};

// The start-at-log-on entry: `folder`/KorvaneWebward.desktop, whose Exec holds the quoted program
// path. An entry counts as present when a file of that name exists in the folder, ignoring the
// letter case of ASCII letters.
//
// With `wanted` on and no entry present, the entry is written; an entry present is never
// rewritten. With `wanted` off, a present entry is deleted. A folder that cannot be read or
// written is left alone, silently.
void ApplyStartAtLogon(bool wanted, const std::string& folder, const std::string& programPath);

// True when the folder holds the entry (any letter case).
bool StartAtLogonPresent(const std::string& folder);

// The first IPv4 address of the computer's own host name, as "a.b.c.d"; empty on any failure.
std::string LocalIpAddress();

}  // namespace webward
