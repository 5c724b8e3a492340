// The file type window: edits the suffix set of real-time protection as one comma-separated
// text, turning full-width commas into ASCII ones on confirm.
#pragma once

#include <QPlainTextEdit>

#include <string>

#include "gui/PictureDialog.h"

namespace webward {

class TFileTypesDialog : public TPictureDialog {
    Q_OBJECT
public:
    TFileTypesDialog(QWidget* parent, const std::string& siteUrl);

    // In before showing; out after a confirm (GBK).
    std::string SuffixText;

    void Confirm();
    void Cancel();

    TImage* headerPicture;
    TImage* bodyPicture;
    TImage* footerPicture;
    TImage* siteLink;
    TLabel* hintLabel;
    QPlainTextEdit* suffixEdit;
    TImage* confirmButton;
    TImage* cancelButton;
    TImage* confirmButtonLook;
    TImage* confirmButtonHoverLook;
    TImage* cancelButtonLook;
    TImage* cancelButtonHoverLook;

protected:
    void FormShow() override;
};

}  // namespace webward
