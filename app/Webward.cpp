// The desktop program's entry.
#include <unistd.h>

#include <cstdlib>

#include "platform/Paths.h"
#include "ui/Unit_main.h"
#include "ui/Unit_main_Application.h"
#include "ui/Unit_main_Artwork.h"
#include "ui/Unit_main_Texts.h"

int main(int argc, char** argv) {
    using namespace webward;
    TApplication application(argc, argv);
    application.setFont(artwork::SongFont(14));
    application.setWindowIcon(artwork::AppIcon());

    TForm_main::TOptions options;
    options.AppDir = ExecutableDirectory();
    options.ProgramPath = options.AppDir + "/webward";
    options.InstanceName = texts::Caption + "-" + std::to_string(getuid());
    options.SiteUrl = WEBWARD_SITE_URL;
    TForm_main Form_main(options);
    Form_main.show();
    const int status = application.exec();
    // A worker still running uses the window and the global lists: end without destroying them.
    if (Form_main.HasAbandonedWorkers()) std::_Exit(status);
    return status;
}
