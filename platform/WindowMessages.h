// Window messages from the workers to the main window, and the small interface through which the
// core reaches that window without knowing anything of the windowing toolkit.
#pragma once

#include <cstdint>

namespace webward {

inline constexpr unsigned WM_USER = 1024;
inline constexpr unsigned WM_SCAN_PROGRESS = WM_USER + 2;  // 1026, per examined file
inline constexpr unsigned WM_SCAN_FOUND = WM_USER + 3;     // 1027, wParam: index in the scan results
inline constexpr unsigned WM_SCAN_FINISHED = WM_USER + 4;  // 1028, the scan job's last act
inline constexpr unsigned WM_TRAY_ICON = WM_USER + 5;      // 1029, lParam: mouse message
inline constexpr unsigned WM_CODE_UPDATED = WM_USER + 6;   // 1030, sent by the update thread

class TMessageTarget {
public:
    virtual ~TMessageTarget() = default;
    // Queues a message for the main thread, in order, and returns at once.
    virtual void Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
    // Delivers a message on the main thread and returns once it has been handled.
    virtual void Send(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
};

}  // namespace webward
