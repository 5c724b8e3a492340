// Where the program lives and where its data goes.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/Result.h"

namespace webward {

// Every data file of the system (scandata.dll, Config.xml, the report, quarantine and log) lies in
// the data folder: each program decides it once at start (UseDataFolder) and hands it to the parts
// that need it, as GBK text without a trailing "/"; tests hand a temporary folder.

// The folder of the running executable, read from /proc/self/exe, as GBK text.
std::string ExecutableDirectory();

// A program folder holding this file is an installed copy: its data never goes beside it, even
// for root, who may write anywhere.
inline constexpr const char* kInstalledMarker = "webward.installed";

// What decides the data folder; paths as OS bytes.
struct TDataFolderPlace {
    std::string ProgramDir;
    std::string WebwardHome;   // $WEBWARD_HOME
    std::string XdgDataHome;   // $XDG_DATA_HOME
    std::string Home;          // $HOME, else the password database's home
    bool Root = false;         // effective user 0
    bool ProgramDirWritable = false;
    bool Installed = false;    // the program folder holds kInstalledMarker
};

// The place of this process.
TDataFolderPlace CurrentPlace();

struct TDataFolderChoice {
    std::string Path;  // OS bytes; empty when none could be decided (Error says why)
    mode_t Mode = 0700;
    std::string Error;
};

// WEBWARD_HOME when set; else the program folder when it may be written and is not installed;
// else /var/lib/webward for root and $XDG_DATA_HOME/webward (~/.local/share/webward) for others.
TDataFolderChoice ChooseDataFolder(const TDataFolderPlace& place);

// Creates the chosen folder with its mode (missing parents 0700, as for XDG folders); an
// existing folder is left as it is.
TStatus MakeDataFolder(const TDataFolderChoice& choice);

}  // namespace webward
