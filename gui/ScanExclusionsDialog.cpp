#include "gui/ScanExclusionsDialog.h"

#include "config/Settings.h"
#include "gui/Texts.h"

namespace webward {

TScanExclusionsDialog::TScanExclusionsDialog(QWidget* parent, const std::string& siteUrl)
    : TPathListWindow(parent, "", texts::ScanExclusion, texts::ExcludeBand, siteUrl, ExcludePaths, 160) {
    // No file types here: the button is hidden and does nothing.
    fileTypesButton->move(411, 308);
    fileTypesButton->hide();
}

}  // namespace webward
