// The scan exclusion window: the folders a manual scan leaves out.
#pragma once

#include "gui/FolderListDialog.h"

namespace webward {

class TForm_set_smpc : public TPathListWindow {
    Q_OBJECT
public:
    TForm_set_smpc(QWidget* parent, const std::string& siteUrl);
};

}  // namespace webward
