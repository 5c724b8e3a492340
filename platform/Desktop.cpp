#include "platform/Desktop.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <utility>

#include "platform/FileSystem.h"
#include "platform/GbkText.h"

namespace webward {

namespace {

constexpr std::string_view kEntryName = "KorvaneWebward.desktop";

// The name of the entry file in `folder` in whatever letter case it has, or empty.
std::string FindEntry(const std::string& folder) {
    const std::string wanted = UpperCase(kEntryName);
    for (const TDirEntry& entry : ListDirectory(folder)) {
        if (UpperCase(entry.Name) == wanted) return entry.Name;
    }
    return {};
}

// A program path as one quoted argument of a desktop entry's Exec key: inside the quotes the
// characters " ` $ \ are escaped with a backslash, then backslashes are doubled once more for the
// entry's string escapes, and % is doubled because Exec gives it a meaning of its own.
std::string ExecValue(const std::string& osPath) {
    std::string quoted = "\"";
    for (const char c : osPath) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    std::string value;
    for (const char c : quoted) {
        if (c == '\\') value += "\\\\";
        else if (c == '%') value += "%%";
        else value.push_back(c);
    }
    return value;
}

}  // namespace

bool TInstanceLock::Acquire(const std::string& name) {
    if (fd_.Ok()) return true;
    TFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Ok()) return true;  // no lock available: behave as the only instance
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Abstract namespace: the first byte of the path is NUL, nothing appears on disk.
    const std::size_t length = std::min(name.size(), sizeof address.sun_path - 1);
    name.copy(address.sun_path + 1, length);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), size) != 0) return false;
    fd_ = std::move(fd);
    return true;
}

bool StartAtLogonPresent(const std::string& folder) { return !FindEntry(folder).empty(); }

void ApplyStartAtLogon(bool wanted, const std::string& folder, const std::string& programPath) {
    // Like a registry key that cannot be opened with full access: nothing is done or reported.
    if (GetPathKind(folder) != TPathKind::Directory ||
        access(PathToOs(folder).c_str(), R_OK | W_OK | X_OK) != 0) {
        return;
    }
    const std::string present = FindEntry(folder);
    if (wanted && present.empty()) {
        const std::string entry =
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Webward\n"
            "Exec=" + ExecValue(PathToOs(programPath)) + "\n"
            "X-GNOME-Autostart-enabled=true\n";
        // A write that fails goes unreported, like a folder that cannot be written.
        static_cast<void>(WriteFileAtomic(folder + "/" + std::string(kEntryName), entry));
    } else if (!wanted && !present.empty()) {
        unlink(PathToOs(folder + "/" + present).c_str());
    }
}

std::string LocalIpAddress() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) return {};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* answer = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &answer) != 0 || !answer) return {};
    char text[INET_ADDRSTRLEN] = {};
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(answer->ai_addr);
    const bool ok = inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text) != nullptr;
    freeaddrinfo(answer);
    return ok ? text : std::string();
}

}  // namespace webward
