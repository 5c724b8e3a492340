// Where the program lives.
#pragma once

#include <string>

namespace webward {

// The folder of the program file, without a trailing "/", as GBK text. Every data file of the
// system (scandata.dll, Config.xml, the report, quarantine and log) is AppDir + "/" + name.
// Set at start-up by the program's entry; tests point it at a temporary folder.
extern std::string AppDir;

// The folder of the running executable, read from /proc/self/exe.
std::string ExecutableDirectory();

}  // namespace webward
