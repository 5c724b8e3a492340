/*
 * Edits one comma-separated suffix text in a small modal window. The caller sets SuffixText, runs
 * the dialog and reads SuffixText back after an accepted close; FormShow copies it into the edit
 * box and Confirm copies it out.
 */
#include "gui/FileTypesDialog.h"

#include "config/Settings.h"
#include "gui/Artwork.h"
#include "gui/Texts.h"

namespace webward {

TFileTypesDialog::TFileTypesDialog(QWidget* parent, const std::string& siteUrl)
    : TPictureDialog(parent, texts::FileTypesCaption(), {396, 211}, 13) {
    headerPicture = MakePicture({0, 0, 395, 48}, artwork::DialogHeader({395, 48}, ToQString(texts::FileTypesCaption())));
    bodyPicture = MakePicture({0, 48, 393, 129}, artwork::DialogBody({393, 129}));
    footerPicture = MakePicture({0, 171, 396, 40}, artwork::DialogFooter({396, 40}));
    siteLink = MakeSiteLink({317, 18, 77, 15}, siteUrl);
    hintLabel = MakeLabel({12, 68}, texts::FileTypesHint(), 13);
    suffixEdit = new QPlainTextEdit(this);
    suffixEdit->setGeometry(14, 89, 365, 69);
    confirmButton = MakeButton({171, 181, 93, 21}, texts::ButtonConfirm(), confirmButtonLook, confirmButtonHoverLook);
    cancelButton = MakeButton({273, 181, 93, 21}, texts::ButtonCancel(), cancelButtonLook, cancelButtonHoverLook);
    connect(confirmButton, &TImage::Clicked, this, &TFileTypesDialog::Confirm);
    connect(cancelButton, &TImage::Clicked, this, &TFileTypesDialog::Cancel);
}

// Reads SuffixText on show rather than in the constructor, because the caller sets it only after
// construction.
void TFileTypesDialog::FormShow() { suffixEdit->setPlainText(ToQString(SuffixText)); }

void TFileTypesDialog::Confirm() {
    // Normalised before it is stored, so the caller can split on the ASCII comma alone.
    const std::string text = ReplaceFullWidthCommas(FromQString(suffixEdit->toPlainText()));
    suffixEdit->setPlainText(ToQString(text));
    SuffixText = text;
    accept();
}

void TFileTypesDialog::Cancel() { reject(); }

}  // namespace webward
