// The scan exclusion window: the folders a manual scan leaves out.
#pragma once

#include "gui/FolderListDialog.h"

namespace webward {

class TScanExclusionsDialog : public TPathListWindow {
    Q_OBJECT
public:
    TScanExclusionsDialog(QWidget* parent, TMainWindow& main);
};

}  // namespace webward
