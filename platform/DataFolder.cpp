/*
 * Finds the program's folder and settles where data is kept. CurrentPlace collects the facts from
 * the environment, the user database and the file system; ChooseDataFolder decides from those
 * facts alone, without a system call, and MakeDataFolder then creates what was chosen. Paths stay
 * OS bytes along this way, and only ExecutableDirectory converts its answer to GBK.
 */
#include "platform/DataFolder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/GbkText.h"

namespace webward {

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    // getenv gives null for an unset variable, so unset and empty look the same to CurrentPlace.
    return value ? value : "";
}

std::string ExecutableDirectoryOs() {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? "." : exe.parent_path().string();
}

}  // namespace

std::string ExecutableDirectory() { return PathFromOs(ExecutableDirectoryOs()); }

TDataFolderPlace CurrentPlace() {
    TDataFolderPlace place;
    place.ProgramDir = ExecutableDirectoryOs();
    place.WebwardHome = Environment("WEBWARD_HOME");
    place.XdgDataHome = Environment("XDG_DATA_HOME");
    place.Home = Environment("HOME");
    if (place.Home.empty()) {
        // The entry belongs to getpwuid and a later call may overwrite it, so the home is copied
        // out at once.
        if (const passwd* user = getpwuid(geteuid()); user && user->pw_dir) place.Home = user->pw_dir;
    }
    place.Root = geteuid() == 0;
    place.ProgramDirWritable = access(place.ProgramDir.c_str(), W_OK) == 0;
    place.Installed = access((place.ProgramDir + "/" + kInstalledMarker).c_str(), F_OK) == 0;
    return place;
}

TDataFolderChoice ChooseDataFolder(const TDataFolderPlace& place) {
    TDataFolderChoice choice;
    if (!place.WebwardHome.empty()) {
        choice.Path = place.WebwardHome;
    } else if (place.ProgramDirWritable && !place.Installed) {
        // The first match wins: an installed program run by root skips this branch although root
        // may write here, and goes on to /var/lib/webward.
        choice.Path = place.ProgramDir;
    } else if (place.Root) {
        choice.Path = "/var/lib/webward";
        choice.Mode = 0755;
    } else if (place.XdgDataHome.starts_with('/')) {
        // A relative XDG_DATA_HOME is invalid and ignored, as the XDG rules say.
        choice.Path = place.XdgDataHome + "/webward";
    } else if (place.Home.starts_with('/')) {
        choice.Path = place.Home + "/.local/share/webward";
    } else {
        choice.Error = "no home folder to keep data in: set WEBWARD_HOME";
        return choice;
    }
    while (choice.Path.size() > 1 && choice.Path.ends_with('/')) choice.Path.pop_back();
    return choice;
}

TStatus MakeDataFolder(const TDataFolderChoice& choice) {
    if (choice.Path.empty()) return Failure(choice.Error);
    std::error_code error;
    if (std::filesystem::is_directory(choice.Path, error)) return {};
    const std::filesystem::path path(choice.Path);
    std::filesystem::path built;
    for (auto part = path.begin(); part != path.end(); ++part) {
        built /= *part;
        const bool last = std::next(part) == path.end();
        // mkdir applies the umask; chmod then gives the folder exactly its mode.
        if (mkdir(built.c_str(), last ? choice.Mode : 0700) == 0) {
            if (last) chmod(built.c_str(), choice.Mode);
        } else if (errno != EEXIST) {
            // EEXIST is the normal case for parents: on the way to /home/u/.local/share/webward,
            // the steps / and /home are usually there already.
            return Failure(built.string() + ": cannot create: " + std::strerror(errno));
        }
    }
    // mkdir also reports EEXIST for a plain file of that name, so the end result is checked.
    if (!std::filesystem::is_directory(choice.Path, error)) return Failure(choice.Path + ": not a folder");
    return {};
}

}  // namespace webward
