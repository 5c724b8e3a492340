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

    void Image_qrClick();
    void Image_qxClick();

    TImage* Image1;
    TImage* Image2;
    TImage* Image4;
    TImage* Image8;
    TLabel* RzLabel1;
    QPlainTextEdit* RzMemo1;
    TImage* Image_qr;
    TImage* Image_qx;
    TImage* Image_qr_1;
    TImage* Image_qr_2;
    TImage* Image_qx_1;
    TImage* Image_qx_2;

protected:
    void FormShow() override;
};

}  // namespace webward
