#include "gui/ScanExclusionsDialog.h"

#include "gui/MainWindow.h"
#include "gui/Texts.h"

namespace webward {

TScanExclusionsDialog::TScanExclusionsDialog(QWidget* parent, TMainWindow& main)
    : TPathListWindow(parent, "", texts::ScanExclusion(), texts::ExcludeBand(), main, &TSettings::ExcludePaths, 160) {
    // No file types here: the button is hidden and does nothing.
    fileTypesButton->move(411, 308);
    fileTypesButton->hide();
}

}  // namespace webward
