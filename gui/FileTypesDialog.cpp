#include "gui/FileTypesDialog.h"

#include "config/Settings.h"
#include "gui/Artwork.h"
#include "gui/Texts.h"

namespace webward {

TFileTypesDialog::TFileTypesDialog(QWidget* parent, const std::string& siteUrl)
    : TPictureDialog(parent, texts::FileTypesCaption, {396, 211}, 13) {
    Image1 = MakePicture({0, 0, 395, 48}, artwork::DialogHeader({395, 48}, ToQString(texts::FileTypesCaption)));
    Image2 = MakePicture({0, 48, 393, 129}, artwork::DialogBody({393, 129}));
    Image4 = MakePicture({0, 171, 396, 40}, artwork::DialogFooter({396, 40}));
    Image8 = MakeSiteLink({317, 18, 77, 15}, siteUrl);
    RzLabel1 = MakeLabel({12, 68}, texts::FileTypesHint, 13);
    RzMemo1 = new QPlainTextEdit(this);
    RzMemo1->setGeometry(14, 89, 365, 69);
    Image_qr = MakeButton({171, 181, 93, 21}, texts::ButtonConfirm, Image_qr_1, Image_qr_2);
    Image_qx = MakeButton({273, 181, 93, 21}, texts::ButtonCancel, Image_qx_1, Image_qx_2);
    connect(Image_qr, &TImage::Clicked, this, &TFileTypesDialog::Image_qrClick);
    connect(Image_qx, &TImage::Clicked, this, &TFileTypesDialog::Image_qxClick);
}

void TFileTypesDialog::FormShow() { RzMemo1->setPlainText(ToQString(SuffixText)); }

void TFileTypesDialog::Image_qrClick() {
    const std::string text = ReplaceFullWidthCommas(FromQString(RzMemo1->toPlainText()));
    RzMemo1->setPlainText(ToQString(text));
    SuffixText = text;
    accept();
}

void TFileTypesDialog::Image_qxClick() { reject(); }

}  // namespace webward
