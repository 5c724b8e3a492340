// The desktop program's entry.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "cli/About.h"
#include "engine/SignatureDatabase.h"
#include "gui/Application.h"
#include "gui/Artwork.h"
#include "gui/Language.h"
#include "gui/MainWindow.h"
#include "gui/Texts.h"
#include "platform/DataFolder.h"
#include "platform/GbkText.h"

namespace {

// Answers the command-line options first, then settles the data folder, fills in the window's
// options and runs the event loop. A failed data folder is reported on stderr but does not stop
// the start. The loop's status becomes the exit status on either way out.
constexpr const char* kHelp =
    "usage: webward [--help] [--version]\n"
    "\n"
    "The Webward desktop program: manual scans with a results list and an HTML report, real-time\n"
    "protection of site folders with a quarantine, signature updates, settings and a tray icon.\n"
    "Its data (Config.xml, scandata.dll, the quarantine, logs and the report) lives in the data\n"
    "folder that --version names; WEBWARD_HOME chooses another. See webward(1).\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace webward;
    if (const auto status = AnswerAbout(argc, argv, "webward", kHelp)) return *status;
    // A data folder that cannot be made shows up as a missing database in the window.
    TResult<std::string> dataDir = UseDataFolder();
    if (!dataDir) std::fprintf(stderr, "webward: data folder: %s\n", dataDir.Error().c_str());
    TApplication application(argc, argv);
    UseLanguage(LanguageOfEnvironment());
    application.setFont(artwork::SongFont(14));
    application.setWindowIcon(artwork::AppIcon());

    TMainWindow::TOptions options;
    if (dataDir) {
        options.DataDir = *dataDir;
    } else {
        options.DataDir = DataFolderToRead();
        if (options.DataDir.empty()) options.DataDir = ExecutableDirectory();
    }
    options.ProgramPath = ExecutableDirectory() + "/webward";
    // One instance per user, whatever language each start asks for.
    options.InstanceName = texts::Caption.Chinese() + "-" + std::to_string(getuid());
    options.SiteUrl = WEBWARD_SITE_URL;
    TMainWindow mainWindow(options);
    mainWindow.show();
    const int status = application.exec();
    // A worker still running uses the window: end without destroying it.
    if (mainWindow.HasAbandonedWorkers()) std::_Exit(status);
    return status;
}
