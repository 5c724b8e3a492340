#include "gui/ScanExclusionsDialog.h"

#include "config/Settings.h"
#include "gui/Texts.h"

namespace webward {

TScanExclusionsDialog::TScanExclusionsDialog(QWidget* parent, const std::string& siteUrl)
    : TPathListWindow(parent, "", texts::ScanExclusion, texts::ExcludeBand, siteUrl, ExcludePaths, 160) {
    // No file types here: the button is hidden and does nothing.
    Image_wjlx->move(411, 308);
    Image_wjlx->hide();
}

}  // namespace webward
